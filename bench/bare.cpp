// The floor of the benchmark: a C++ program that starts and ends at once.
int main() {
    return 0;
}
