#pragma once
// Heel tables: the text files older boat parameters named for their heel coefficient by angle
// between boat and wind. They are read once, when such parameters are loaded, into a curve.
#include "object_model/FastString.h"
#include "object_model/MwFailure.h"
#include "object_model/MwNodRef.h"

class CFuncKeysReal;

// The curve of a heel table (keys in file order, "Linear"); empty with the message in failure
// when the text is not one.
CMwNodRef<CFuncKeysReal> ReadHeelTable(SStringParam text, SMwFailure& failure);

// The content of a text file node, for the loaded parameters that still name one: by default
// that of a CPlugFileText; null puts the default back.
using HeelTextOfNod = bool (*)(CMwNod& nod, CFastString& text);
void SetHeelTextOfNod(HeelTextOfNod reader);
HeelTextOfNod GetHeelTextOfNod();
