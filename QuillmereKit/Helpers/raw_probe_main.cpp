// quillmere-raw-probe: asks LibRaw whether one file is a camera RAW image and
// prints the answer as one line ("raw <width> <height> <0|1>" or "none").
// The library runs it as a child process under a time limit, so that a file
// that sends LibRaw into an endless loop costs one killed process rather than
// a hung folder read.
//
//   quillmere-raw-probe -- <file>

#include "QuillmereKit/Platform/RawProbe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <sys/resource.h>

// Built with AddressSanitizer, the program reserves terabytes of address space
// for the sanitizer's shadow memory before main runs, so a limit on the address
// space would make every later allocation fail. The sanitizer's limit on
// resident memory stands in for it there.
#if defined(__SANITIZE_ADDRESS__)
#define QM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef QM_ADDRESS_SANITIZER
extern "C" const char* __asan_default_options()
{
    return "hard_rss_limit_mb=2048";
}
#endif

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--") != 0) {
        std::fputs("usage: quillmere-raw-probe -- <file>\n", stderr);
        return 2;
    }
    // Reading a RAW header needs little memory; a damaged file that makes
    // LibRaw ask for gigabytes fails here instead of weighing on the system.
#ifndef QM_ADDRESS_SANITIZER
    const rlim_t memoryLimit = rlim_t(2) << 30;
    const rlimit limit{memoryLimit, memoryLimit};
    (void)::setrlimit(RLIMIT_AS, &limit);
#endif

    const std::string answer = qm::raw::probeAnswer(qm::raw::probeCameraRaw(argv[2]));
    if (std::fwrite(answer.data(), 1, answer.size(), stdout) != answer.size() || std::fflush(stdout) != 0) return 1;
    return 0;
}
