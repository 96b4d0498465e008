/*
 * Follows disk fids through the file loader: a lookup in any case finds an existing file, whose
 * bytes read back through OpenBuffer and CloseBuffer without touching the refresh bits. A new fid
 * written with the safe-save flag gets all its refresh bits set, and the next refresh reports its
 * new size. Opening a fid that has no file on disk gives null.
 */
#include "file_system/LoaderFile.h"

#include <gtest/gtest.h>

#include "file_system/SystemEngine.h"
#include "file_system/TempStartDir.h"
#include "streams/SystemFile.h"

TEST(LoaderFile, DiskFidsOpenThroughTheRegisteredLoader) {
  BuildClassRegistry();
  CTempStartDir start;
  start.WriteFile("GameData/WorkVehicle/Info.TXT", "Sloop 36\r\n");
  start.MakeDir("GameData/Temp");
  CSystemEngine* engine = start.StartEngine();

  // The lookup matches "Info.TXT" on disk although the name asked for is in lower case.
  CSystemFid* info = FindFid(engine->GetHomeFolder(), u"WorkVehicle\\info.txt", true);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetLoader(), &CLoaderFile::Get());
  EXPECT_TRUE(info->IsOnDisk());
  RefreshFid(*info);
  CClassicBuffer* in = info->GetLoader()->OpenBuffer(*info, 1, false);
  ASSERT_NE(in, nullptr);
  char text[10];
  EXPECT_TRUE(in->ReadExactly(text, 10));
  EXPECT_EQ(std::string(text, 10), "Sloop 36\r\n");
  EXPECT_TRUE(info->GetLoader()->CloseBuffer(*info, in));
  EXPECT_EQ(info->m_Flags & CSystemFid::kRefreshBits, 0u);  // reading changed nothing on disk

  // A new fid written with a safe save; the refresh then sees its size.
  CSystemFid* out = FindOrAddFid(engine->GetHomeFolder(), u"Temp\\Out.Ksx");
  ASSERT_NE(out, nullptr);
  RefreshFid(*out);
  CClassicBuffer* file = out->GetLoader()->OpenBuffer(*out, 2, true);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->WriteExactly("KSX", 3));
  EXPECT_TRUE(out->GetLoader()->CloseBuffer(*out, file));
  EXPECT_EQ(out->m_Flags & CSystemFid::kRefreshBits, CSystemFid::kRefreshBits);
  EXPECT_EQ(start.ReadFile("GameData/Temp/Out.Ksx"), "KSX");
  RefreshFid(*out);
  EXPECT_EQ(static_cast<CSystemFidFile*>(out)->m_FileSize, 3u);

  // FindOrAddFid makes the fid without creating a file, so opening it for reading returns null.
  CSystemFid* missing = FindOrAddFid(engine->GetHomeFolder(), u"Temp\\Missing.Ksx");
  EXPECT_EQ(missing->GetLoader()->OpenBuffer(*missing, 1, false), nullptr);
  start.StopEngine();
}
