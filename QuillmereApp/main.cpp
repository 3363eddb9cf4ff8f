#include <cstdio>

// The application's windows are not built yet; until they are, the program
// only confirms that the core library links.
int main()
{
    std::puts("Quillmere: the core library is built; the application's windows are not built yet.");
    return 0;
}
