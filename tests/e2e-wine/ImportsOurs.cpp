// A program importing a DLL of its own (built from this file with OURS_DLL),
// as a program built against shared libraries does.
#ifdef OURS_DLL
extern "C" __declspec(dllexport) int ourFunction() {
    return 0;
}
#else
extern "C" __declspec(dllimport) int ourFunction();
int main() {
    return ourFunction();
}
#endif
