// tattlo-cli: placeholder entry until the commands land.
int main() { return 0; }
