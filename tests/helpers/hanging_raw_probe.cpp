// A stand-in for quillmere-raw-probe that never answers, as LibRaw does on a
// file that sends one of its parsers into an endless loop. The tests of the
// probe's time limit run it.

#include <unistd.h>

int main()
{
    for (;;) ::pause();
}
