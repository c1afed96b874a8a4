#include <cstdio>

int main() {
    std::puts("Zelvane Desktop " ZVN_VERSION);
    return 0;
}
