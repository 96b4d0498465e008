// tinygltf's implementation, compiled from Debian's header into the program rather than loaded as
// its shared library: loading that library (and stb, which it needs only for images the reader
// and the preview never decode or encode) cost every start of the program a third of a millisecond.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
