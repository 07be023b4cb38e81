#include <cstdio>

int main()
{
    std::puts("Velmora: the main window is not built yet.");
    return 0;
}
