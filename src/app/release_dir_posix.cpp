#include "app/release_dir.h"

void useReleaseDirectory()
{
    // The Linux release's launcher sets the directory and the script libraries.
}

void useParentConsole()
{
}
