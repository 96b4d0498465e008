#include "importer/ImportBoat.h"

// The tool takes no arguments: everything comes from the start directory and "Velmo.ini".
int main() { return RunImporter(); }
