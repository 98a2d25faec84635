// Linked with -static: a program the clock library cannot be loaded into.
int main() {
    return 0;
}
