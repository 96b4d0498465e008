#pragma once
// Reading 3DS bytes held in memory, as the import tests do it.
#include <string>
#include <vector>

#include "object_model/MwNodRef.h"
#include "resources/PlugModel.h"

// The model ReadModel3ds makes of these bytes (empty when it refuses them); error, when given,
// receives the reader's message.
CMwNodRef<CPlugModel> ReadModel3dsBytes(const std::vector<u8>& bytes, std::string* error = nullptr);
