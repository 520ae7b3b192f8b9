#include "app/huge_pages.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Set only between the two runs: "" when GLIBC_TUNABLES was unset, else "="
// and its value.
const char* const savedTunables = "RUVON_SAVED_GLIBC_TUNABLES";
const char* const hugePagesTunable = "glibc.malloc.hugetlb=1";

bool hugePagesOnRequest()
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(setting, line) && line.find("[madvise]") != std::string::npos;
}

// The name the system shows for the process (ps, top, pkill): the second
// run was started as "/proc/self/exe" and would be called "exe".
void restoreName(const char* argv0)
{
    const char* slash = argv0 ? strrchr(argv0, '/') : nullptr;
    const char* name = slash ? slash + 1 : argv0;
    if (name && *name)
        prctl(PR_SET_NAME, name); // cut to 15 bytes, as the system's own
}

void restoreTunables(const char* saved)
{
    if (saved[0] == '=')
        setenv("GLIBC_TUNABLES", saved + 1, 1);
    else
        unsetenv("GLIBC_TUNABLES");
    unsetenv(savedTunables);
}

} // namespace

void useHugePages(char** argv)
{
    if (const char* saved = getenv(savedTunables)) {
        restoreTunables(std::string(saved).c_str());
        restoreName(argv[0]);
        return;
    }
    const char* wanted = getenv("RUVON_HUGE_PAGES");
    if (wanted && strcmp(wanted, "0") == 0)
        return;
    const char* tunables = getenv("GLIBC_TUNABLES");
    if ((tunables && strstr(tunables, "glibc.malloc.hugetlb")) || !hugePagesOnRequest())
        return;
    std::string saved = tunables ? std::string("=") + tunables : std::string();
    std::string asked = tunables && *tunables ? std::string(tunables) + ":" + hugePagesTunable : hugePagesTunable;
    setenv(savedTunables, saved.c_str(), 1);
    setenv("GLIBC_TUNABLES", asked.c_str(), 1);
    execv("/proc/self/exe", argv);
    // Not run again: go on as we are.
    restoreTunables(saved.c_str());
}
