// Memory in huge pages. The renderer and the demo touch a few hundred MB in
// their first second (render targets, meshes, textures, the decoded music)
// and more every frame; where each 4 KB page costs a fault, most of all in a
// virtual machine, those faults were a third of the start-up's CPU time.
#pragma once

// On Linux with transparent huge pages given on request ("madvise" in
// /sys/kernel/mm/transparent_hugepage/enabled): runs the program again, once,
// with glibc's malloc asking for them (GLIBC_TUNABLES=glibc.malloc.hugetlb=1,
// read only when a process starts); the second run puts the variable back as
// it was, so that the processes it starts (ffmpeg) do not inherit it. Nothing
// when RUVON_HUGE_PAGES=0, when GLIBC_TUNABLES already says, or elsewhere.
// Call first thing in main, before any thread or file is opened.
void useHugePages(char** argv);
