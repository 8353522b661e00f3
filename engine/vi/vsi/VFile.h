#pragma once
// The engine's file of bytes over a buffered C stream, and the file-system
// helpers. Paths are UTF-16 and reach the platform as UTF-8; a path of more
// than 254 UTF-8 bytes is refused.
#include <cstdio>

#include "engine/vi/vos/VString.h"
#include "engine/vi/vos/VTempl.h"

namespace _zerva_vi {

// Open flags: flags & 7 is the access (1 read, 2 or 4 read and write);
// with kVFileCreate a read-write open creates or empties the file.
constexpr unsigned int kVFileRead = 1;
constexpr unsigned int kVFileReadWrite = 2;
constexpr unsigned int kVFileUpdate = 4;
constexpr unsigned int kVFileCreate = 0x1000;

class CVFile {
 public:
  CVFile();
  virtual ~CVFile();
  CVFile(const CVFile&) = delete;
  CVFile& operator=(const CVFile&) = delete;

  // 1 opened (at offset 0), 0 failed (the file is then closed). "\" in the
  // path counts as "/". Flags with another access than 1, 2 or 4 are
  // refused: nothing is opened, created or emptied.
  int Open(const CVString& path, unsigned int flags);
  void Close();
  int IsOpened() const { return m_hHandle ? 1 : 0; }
  unsigned int GetFlags() const { return m_nFlags; }

  // Bytes moved; fewer at the end of the file, 0 when closed or size is 0.
  unsigned int Read(void* buf, unsigned int size);
  unsigned int Write(const void* buf, unsigned int size);
  void Flush();
  // whence 0 start, 1 current, 2 end; the new position, 0xFFFFFFFF closed.
  unsigned int Seek(int offset, int whence);
  void SeekToBegin();
  // The length (the position moves to the end); 0 when closed.
  unsigned int SeekToEnd();
  // The length; the position is kept. 0 when closed.
  unsigned int GetLength();

  // Moves a file or folder by copying it and deleting the source: 1 when
  // the copy succeeded. Never overwrites: an existing target gives 0 and
  // both stay. The target's folder is created.
  static int Rename(const unsigned short* from, const unsigned short* to);
  // Deletes a file (or an empty folder); 1 on success.
  static int Remove(const unsigned short* path);
  // Creates a folder with every missing parent; 1 when it exists afterwards.
  static int CreateDirectory(const unsigned short* path);
  // 1 when the path exists (file or folder); 0 for null or empty.
  static int IsFileExist(const unsigned short* path);
  // 1 when the path is an existing folder.
  static int IsDirectoryExist(const unsigned short* path);
  // Appends the entry names of dir (sub-folders too; not "." and "..") that
  // end with ext (a "." is put in front unless there; empty: every entry)
  // and returns how many names the array then holds. Refused (0): dir of
  // 256 units or more, ext of 32 or more, a non-empty names array.
  static int GetDirFiles(const CVString& dir, const CVString& ext, CVArray<CVString>& names);
  static int GetDirFiles(const CVString& dir, const CVString& ext, CVArray<CVString, CVString&>& names);

 private:
  FILE* m_hHandle;
  unsigned int m_nFlags;
};

}  // namespace _zerva_vi
