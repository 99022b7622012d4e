// A program that imports the planted stand-in statically, by its own name: what the installer
// would be if it imported a library that is not a known DLL.

extern "C" __declspec(dllimport) int PlantedDllExport();

int main() { return PlantedDllExport(); }
