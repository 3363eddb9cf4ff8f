// A stand-in for quillmere-raw-probe that answers only once another probe is
// running beside it: it leaves a mark in the folder named by
// QM_MEETING_PROBE_DIR and waits until it finds two marks there, then answers
// "none". Probes run one after another never meet and run out of time; the
// tests of side-by-side probing run it.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int marks(const char* folder)
{
    int count = 0;
    if (DIR* listing = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(listing);
    }
    return count;
}

} // namespace

int main()
{
    const char* folder = std::getenv("QM_MEETING_PROBE_DIR");
    if (!folder) return 1;
    const std::string mark = std::string(folder) + "/" + std::to_string(::getpid());
    const int fd = ::open(mark.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    ::close(fd);
    while (marks(folder) < 2) ::usleep(10'000);
    std::fputs("none\n", stdout);
    return 0;
}
