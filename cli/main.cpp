#include <cstdio>

int main()
{
    std::fputs("hashbase-cli: no commands yet\n", stderr);
    return 1;
}
