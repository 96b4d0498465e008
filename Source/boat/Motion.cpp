/*
 * Gives every motion a chunk holding its id and gives a day-time motion a chunk with a legacy node
 * and two file references. The particle emitter model has a class but no file layout.
 */
#include "boat/Motion.h"

#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "object_model/MwLog.h"
#include "object_model/MwNodRef.h"
#include "object_model/StringConvert.h"

MW_IMPLEMENT_ABSTRACT_CLASS(CMotion, CMwNod);
MW_IMPLEMENT_ABSTRACT_CLASS(CMotionManaged, CMotion);
MW_IMPLEMENT_CLASS(CMotionDayTime, CMotionManaged);
MW_IMPLEMENT_CLASS(CMotionParticleEmitterModel, CMwNod);
MW_CLASS_WITHOUT_FILE_LAYOUT(CMotionParticleEmitterModel);

MW_CHUNKS_BEGIN(CMotion)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveIdChunk),
MW_CHUNKS_END;

void CMotion::ArchiveIdChunk(CClassicArchive& archive) { archive.ReadWriteMwId(m_Id); }

MW_CHUNKS_BEGIN(CMotionDayTime)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveDayTimeChunk),
MW_CHUNKS_END;

void CMotionDayTime::ArchiveDayTimeChunk(CClassicArchive& archive) {
  // A node older versions kept here; nothing refers to it any more.
  CMwNod* legacy = nullptr;
  archive.ReadWriteNodRef(legacy);
  // A legacy node that was read is released when dropped goes out of scope, and the log names the
  // file to load and save again.
  if (legacy) {
    CMwNodRef<CMwNod> dropped(legacy);
    CFastStringInt name;
    archive.GetFileName(name);
    CFastString utf8;
    ToUtf8(utf8, name, false);
    GetLogLine().Format("[DataError] Please load & save (old chunk->memleak) : %s\r\n", utf8.c_str());
    WriteLogLine();
  }
  // The members are copied into an array so one loop archives both, then written back. On load,
  // any file present disables the motion.
  CSystemFid* files[2] = {m_pFile0, m_pFile1};
  for (CSystemFid*& fid : files) {
    archive.ReadWriteFidRef(fid);
    if (!archive.IsSaving() && fid) SetEnabled(false);
  }
  m_pFile0 = files[0];
  m_pFile1 = files[1];
}
