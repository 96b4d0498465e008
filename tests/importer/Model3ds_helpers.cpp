/*
 * Wraps the bytes in an in-memory read stream, runs ReadModel3ds with Model3dsOptions() on it, and
 * returns the adopted model, copying the failure detail into error when one is asked for.
 */
#include "Model3ds_helpers.h"

#include "importer/Model3ds.h"
#include "streams/ClassicBuffer.h"

CMwNodRef<CPlugModel> ReadModel3dsBytes(const std::vector<u8>& bytes, std::string* error) {
  CClassicBufferMemory stream;
  // An empty vector is never attached, so the reader sees a stream with no bytes rather than one
  // over a null data pointer; the size is cast to u32, so the stream length is at most 4 GiB minus
  // one.
  if (!bytes.empty()) stream.Attach(bytes.data(), u32(bytes.size()));
  stream.m_Mode = CClassicBuffer::EMode_Read;
  SMwFailure failure;
  CMwNodRef<CPlugModel> model = CMwNodRef<CPlugModel>::Adopt(ReadModel3ds(stream, Model3dsOptions(), &failure));
  // The detail is copied whether or not the read succeeded, so on success error receives whatever
  // the failure record holds.
  if (error) *error = failure.m_Detail.GetData();
  return model;
}
