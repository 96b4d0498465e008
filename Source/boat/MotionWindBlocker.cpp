/*
 * Registers the wind blocker's parameters and reads and writes its values as one chunk of reals
 * per file layout. Each of the five chunk handlers passes ArchiveReals a list of member pointers
 * in that layout's file order. ArchiveReals walks the list and then always appends the two end
 * points of the segment. Chunks 0x000 to 0x003 are only read, so files written here use the
 * current chunk 0x004, which leads with the UseNewWindShadowing flag. Members that an older layout
 * lacks are not touched while it is read, so they keep the values they already had (the header's
 * defaults on a new object).
 */
#include "boat/MotionWindBlocker.h"

#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"

MW_IMPLEMENT_CLASS(CMotionWindBlocker, CMotionManaged);

// Every parameter is read-write and exposed to XML. Their order here does not decide anything in
// files: the lists below alone fix the file order, and Pos0 and Pos1, listed second here, are
// written last there.
MW_PARAMS_BEGIN(CMotionWindBlocker)
  MW_PARAM(UseNewWindShadowing, m_UseNewWindShadowing, Bool, kMwParamRW, kMwParamXml)
  MW_PARAM(Pos0, m_Pos0, Vec2, kMwParamRW, kMwParamXml)
  MW_PARAM(Pos1, m_Pos1, Vec2, kMwParamRW, kMwParamXml)
  MW_PARAM(Height, m_Height, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerCoeffX, m_BlockerCoeffX, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerCoeffY, m_BlockerCoeffY, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerCoeffYMax, m_BlockerCoeffYMax, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerValXCoeff, m_BlockerValXCoeff, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerOffsetX, m_BlockerOffsetX, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerBase, m_BlockerBase, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerBaseXCenter, m_BlockerBaseXCenter, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerBaseXCenterVal, m_BlockerBaseXCenterVal, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerBaseXMult, m_BlockerBaseXMult, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceCoeffX, m_TurbulenceCoeffX, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceCoeffY, m_TurbulenceCoeffY, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceBase, m_TurbulenceBase, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceBaseXCenter, m_TurbulenceBaseXCenter, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceBaseXCenterVal, m_TurbulenceBaseXCenterVal, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceBaseXMult, m_TurbulenceBaseXMult, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceAngleDeviationMult, m_TurbulenceAngleDeviationMult, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageCoeffX, m_SillageCoeffX, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageCoeffY, m_SillageCoeffY, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageBase, m_SillageBase, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageOffsetMult, m_SillageOffsetMult, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SizeF7F3Ratio, m_SizeF7F3Ratio, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceMaxAwa, m_TurbulenceMaxAwa, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulenceFadderAwa, m_TurbulenceFadderAwa, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(TurbulencePosRatio, m_TurbulencePosRatio, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(BlockerPosRatio, m_BlockerPosRatio, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageMaxAwa, m_SillageMaxAwa, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageFadderAwa, m_SillageFadderAwa, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageCoeffYRot, m_SillageCoeffYRot, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageRotAwa, m_SillageRotAwa, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SillageAngleDeviationDiv, m_SillageAngleDeviationDiv, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SecondSegmentCenterRatio, m_SecondSegmentCenterRatio, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(SecondSegmentLength, m_SecondSegmentLength, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(WindDirDevCoef, m_WindDirDevCoef, Real, kMwParamRW, kMwParamXml)
  MW_PARAM(WindDirDevMax, m_WindDirDevMax, Real, kMwParamRW, kMwParamXml)
MW_PARAMS_END(CMotionWindBlocker)

// Four older layouts are read; only the current one is written.
MW_CHUNKS_BEGIN(CMotionWindBlocker)
  MW_CHUNK(0x000, kMwChunkReadOnly, ArchiveLayout0),
  MW_CHUNK(0x001, kMwChunkReadOnly, ArchiveLayout1),
  MW_CHUNK(0x002, kMwChunkReadOnly, ArchiveLayout2),
  MW_CHUNK(0x003, kMwChunkReadOnly, ArchiveLayout3),
  MW_CHUNK(0x004, kMwChunkSaved, ArchiveCurrent),
MW_CHUNKS_END;

namespace {
using C = CMotionWindBlocker;
}  // namespace

// The same calls serve reading and writing, so one list covers both directions. The order of the
// member pointers is the file order: swapping two entries would swap their values in every file
// read. The end points always go last, as x then y of Pos0 and then of Pos1, adding four reals to
// each layout.
void CMotionWindBlocker::ArchiveReals(CClassicArchive& archive, std::initializer_list<f32 CMotionWindBlocker::*> reals) {
  for (f32 CMotionWindBlocker::*real : reals) archive.ReadWriteReal(this->*real);
  archive.ReadWriteReal(m_Pos0.x);
  archive.ReadWriteReal(m_Pos0.y);
  archive.ReadWriteReal(m_Pos1.x);
  archive.ReadWriteReal(m_Pos1.y);
}

// Layout 0 has 23 listed reals, 27 with the end points. The wind direction deviation pair, the
// flag and every member that only the current layout names keep their values.
void CMotionWindBlocker::ArchiveLayout0(CClassicArchive& archive) {
  ArchiveReals(archive, {&C::m_Height, &C::m_BlockerCoeffX, &C::m_BlockerCoeffY, &C::m_BlockerCoeffYMax, &C::m_BlockerValXCoeff, &C::m_BlockerOffsetX, &C::m_BlockerBase, &C::m_BlockerBaseXCenter, &C::m_BlockerBaseXCenterVal, &C::m_BlockerBaseXMult, &C::m_TurbulenceCoeffX, &C::m_TurbulenceCoeffY, &C::m_TurbulenceBase, &C::m_TurbulenceBaseXCenter, &C::m_TurbulenceBaseXCenterVal, &C::m_TurbulenceBaseXMult, &C::m_TurbulenceAngleDeviationMult, &C::m_SillageCoeffX, &C::m_SillageCoeffY, &C::m_SillageBase, &C::m_SillageOffsetMult, &C::m_SecondSegmentCenterRatio, &C::m_SecondSegmentLength});
}

// Layout 1 is the layout 0 list without BlockerCoeffYMax, BlockerOffsetX and
// TurbulenceAngleDeviationMult: 20 listed reals, 24 in all.
void CMotionWindBlocker::ArchiveLayout1(CClassicArchive& archive) {
  ArchiveReals(archive, {&C::m_Height, &C::m_BlockerCoeffX, &C::m_BlockerCoeffY, &C::m_BlockerValXCoeff, &C::m_BlockerBase, &C::m_BlockerBaseXCenter, &C::m_BlockerBaseXCenterVal, &C::m_BlockerBaseXMult, &C::m_TurbulenceCoeffX, &C::m_TurbulenceCoeffY, &C::m_TurbulenceBase, &C::m_TurbulenceBaseXCenter, &C::m_TurbulenceBaseXCenterVal, &C::m_TurbulenceBaseXMult, &C::m_SillageCoeffX, &C::m_SillageCoeffY, &C::m_SillageBase, &C::m_SillageOffsetMult, &C::m_SecondSegmentCenterRatio, &C::m_SecondSegmentLength});
}

// Layout 2 is layout 1 with TurbulenceAngleDeviationMult back after TurbulenceBaseXMult: 21 listed
// reals, 25 in all.
void CMotionWindBlocker::ArchiveLayout2(CClassicArchive& archive) {
  ArchiveReals(archive, {&C::m_Height, &C::m_BlockerCoeffX, &C::m_BlockerCoeffY, &C::m_BlockerValXCoeff, &C::m_BlockerBase, &C::m_BlockerBaseXCenter, &C::m_BlockerBaseXCenterVal, &C::m_BlockerBaseXMult, &C::m_TurbulenceCoeffX, &C::m_TurbulenceCoeffY, &C::m_TurbulenceBase, &C::m_TurbulenceBaseXCenter, &C::m_TurbulenceBaseXCenterVal, &C::m_TurbulenceBaseXMult, &C::m_TurbulenceAngleDeviationMult, &C::m_SillageCoeffX, &C::m_SillageCoeffY, &C::m_SillageBase, &C::m_SillageOffsetMult, &C::m_SecondSegmentCenterRatio, &C::m_SecondSegmentLength});
}

// Layout 3 is the layout 0 list followed by WindDirDevCoef and WindDirDevMax: 25 listed reals, 29
// in all.
void CMotionWindBlocker::ArchiveLayout3(CClassicArchive& archive) {
  ArchiveReals(archive, {&C::m_Height, &C::m_BlockerCoeffX, &C::m_BlockerCoeffY, &C::m_BlockerCoeffYMax, &C::m_BlockerValXCoeff, &C::m_BlockerOffsetX, &C::m_BlockerBase, &C::m_BlockerBaseXCenter, &C::m_BlockerBaseXCenterVal, &C::m_BlockerBaseXMult, &C::m_TurbulenceCoeffX, &C::m_TurbulenceCoeffY, &C::m_TurbulenceBase, &C::m_TurbulenceBaseXCenter, &C::m_TurbulenceBaseXCenterVal, &C::m_TurbulenceBaseXMult, &C::m_TurbulenceAngleDeviationMult, &C::m_SillageCoeffX, &C::m_SillageCoeffY, &C::m_SillageBase, &C::m_SillageOffsetMult, &C::m_SecondSegmentCenterRatio, &C::m_SecondSegmentLength, &C::m_WindDirDevCoef, &C::m_WindDirDevMax});
}

// The flag is read before any real. The ten members from SizeF7F3Ratio to SillageAngleDeviationDiv
// sit between SillageOffsetMult and the second segment pair, so this is not layout 3 with
// additions at its end: 35 listed reals, 39 with the end points. Changing this list changes what
// chunk 0x004 means, so files already written with it would be misread.
void CMotionWindBlocker::ArchiveCurrent(CClassicArchive& archive) {
  archive.ReadWriteBool(m_UseNewWindShadowing);
  ArchiveReals(archive, {&C::m_Height, &C::m_BlockerCoeffX, &C::m_BlockerCoeffY, &C::m_BlockerCoeffYMax, &C::m_BlockerValXCoeff, &C::m_BlockerOffsetX, &C::m_BlockerBase, &C::m_BlockerBaseXCenter, &C::m_BlockerBaseXCenterVal, &C::m_BlockerBaseXMult, &C::m_TurbulenceCoeffX, &C::m_TurbulenceCoeffY, &C::m_TurbulenceBase, &C::m_TurbulenceBaseXCenter, &C::m_TurbulenceBaseXCenterVal, &C::m_TurbulenceBaseXMult, &C::m_TurbulenceAngleDeviationMult, &C::m_SillageCoeffX, &C::m_SillageCoeffY, &C::m_SillageBase, &C::m_SillageOffsetMult, &C::m_SizeF7F3Ratio, &C::m_TurbulenceMaxAwa, &C::m_TurbulenceFadderAwa, &C::m_TurbulencePosRatio, &C::m_BlockerPosRatio, &C::m_SillageMaxAwa, &C::m_SillageFadderAwa, &C::m_SillageCoeffYRot, &C::m_SillageRotAwa, &C::m_SillageAngleDeviationDiv, &C::m_SecondSegmentCenterRatio, &C::m_SecondSegmentLength, &C::m_WindDirDevCoef, &C::m_WindDirDevMax});
}
