// Where an unpacked release finds its files, whatever the working directory,
// and where its messages go.
#pragma once

// On Windows the program itself does what the Linux release's launcher does:
// when data/ is not in the working directory but beside the program, the run
// moves there (so data/ and errorlog.txt are the release's, while a relative
// RUVON_CAPTURE still names a file where the program was started), and Tcl
// and Tk take their script libraries from lib/ beside the program unless
// TCL_LIBRARY and TK_LIBRARY say otherwise. Elsewhere it does nothing.
// Called before any interpreter is created.
void useReleaseDirectory();

// karvelin.exe is a GUI program: started from a console it writes its messages
// there, started otherwise it has none. Elsewhere it does nothing.
void useParentConsole();
