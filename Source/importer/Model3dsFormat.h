#pragma once
// The 3DS model as a format of the registry (FileFormat.h).

// Registers ".3ds" files as a format whose load gives the model of the file (ReadModel3ds, with
// the options of this system), through LoadNod like any file of the tree. A file that cannot be
// read gives no node and, as the reason, the file's name and what in it is at fault.
void RegisterModel3dsFormat();
