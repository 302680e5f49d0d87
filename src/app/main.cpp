#include <iostream>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::cout << "v10.2.2" << " 2" << std::endl;
    return 0;
}
