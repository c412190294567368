// What a retrieval writes: files created new (never over anything that is
// there), folders, the log file, and the one question that guards them all:
// could writing here change the source?
#pragma once

#include "core/ErrorCodes.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kalvero::platform {

// A file created new for the retrieved data; never an existing one.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Sets the final length; bytes never written read back as zeros.
    virtual Status SetSize(std::uint64_t size) = 0;
    // Gives the file the times it had on the volume, as FILETIME ticks
    // (100 ns since 1601-01-01 UTC); 0 leaves that time as it is. A system
    // that keeps no creation time ignores it. Outputs that keep no times at
    // all (a sink that only counts bytes) may ignore the call.
    virtual Status SetTimes(std::uint64_t creationTime, std::uint64_t modificationTime, std::uint64_t accessTime) {
        (void)creationTime, (void)modificationTime, (void)accessTime;
        return 0;
    }
    virtual Status Close() = 0;
};

// An output held in memory (tests, fuzzing): keeps the bytes and the times
// set on it. Writes past `limit` bytes fail as a full disk would.
class MemoryOutputFile : public OutputFile {
public:
    explicit MemoryOutputFile(std::uint64_t limit = std::uint64_t{1} << 30) : m_limit(limit) {}
    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    Status SetSize(std::uint64_t size) override;
    Status SetTimes(std::uint64_t creationTime, std::uint64_t modificationTime, std::uint64_t accessTime) override;
    Status Close() override;
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    bool Closed() const { return m_closed; }
    // The times as last set (0 for one never set).
    std::uint64_t CreationTime() const { return m_creation; }
    std::uint64_t ModificationTime() const { return m_modification; }
    std::uint64_t AccessTime() const { return m_access; }

private:
    std::uint64_t m_limit;
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_creation = 0, m_modification = 0, m_access = 0;
    bool m_closed = false;
};

// Copies `length` bytes from `source` at `sourceOffset` into `output` at
// `outputOffset` inside the kernel when the platform can (no pass through
// user memory); `copied` counts what arrived. Returns ERROR_NOT_SUPPORTED
// before copying anything when it can't, and the caller reads and writes.
using kalvero::ERROR_NOT_SUPPORTED_CODE;
Status CopyRange(VolumeSource& source, std::uint64_t sourceOffset, OutputFile& output, std::uint64_t outputOffset,
                 std::uint64_t length, std::uint64_t& copied);

// Creates `path` exclusively (ERROR_FILE_EXISTS when anything is there, a
// link included, which is never followed), readable by its owner only, and
// hands it to the output owner (below).
std::unique_ptr<OutputFile> CreateNewFile(const std::string& path, Status& error);

// Creates `path` and any missing parent. Every folder created here is
// readable by its owner only and handed to the output owner; folders that
// exist already are left as they are.
Status MakeDirectories(const std::string& path);

// Creates and enters the folders of `below` (names joined by the path
// separator) one at a time from the folder `base` (which exists, and was
// checked against the source as the destination), so that nothing written
// in the last one can land outside `base`: a folder that is a link (on
// Windows any reparse point: a junction, a mount point) is never followed
// (ERROR_STOPPED_ON_SYMLINK), another file system mounted there is not
// entered (ERROR_NOT_SAME_DEVICE), and each folder is checked against the
// source as the destination was (ERROR_ACCESS_DENIED when writing there
// could change it). `refused` is then the folder that was refused.
Status MakeFoldersInside(const std::string& base, const std::string& below,
                         const std::vector<std::string>& sourceFiles, std::string& refused);

// While one lives on a thread, the folders MakeFoldersInside enters on that
// thread are remembered as the folders they are, not by their paths: a file
// that CreateNewFile, RenameNoReplace or RemoveFile then meets directly in
// one of them is reached through that very folder, and a folder that was
// swapped for a link (or anything else) after it was checked is refused
// (ERROR_STOPPED_ON_SYMLINK), never followed. A retrieval run holds one for
// its whole length. Windows has no such calls: there each folder entered
// is held open, without sharing delete access, until the scope ends, so
// that nobody can rename, remove or replace it meanwhile and its path
// still leads to the folder that was checked.
class EnteredFoldersScope {
public:
    EnteredFoldersScope();
    ~EnteredFoldersScope();
    EnteredFoldersScope(const EnteredFoldersScope&) = delete;
    EnteredFoldersScope& operator=(const EnteredFoldersScope&) = delete;
};

// Renames `from` to `to` unless something is at `to` already
// (ERROR_FILE_EXISTS then); never replaces anything.
[[nodiscard]] Status RenameNoReplace(const std::string& from, const std::string& to);

// Removes a file (never a folder).
[[nodiscard]] Status RemoveFile(const std::string& path);

// Opens a log file for appending: an existing file keeps its owner and mode,
// a new one is created readable by its owner only and handed to the output
// owner. When `sourceFiles` are given, the file opened is checked once more
// against the source (see IsOnSourceVolume; the caller checks the path
// before calling): a file that turns out to be there is closed unwritten and
// ERROR_ACCESS_DENIED returned. Null with `error` set when it can't be opened.
std::FILE* OpenLogFile(const std::string& path, const std::vector<std::string>& sourceFiles, Status& error);

// True when writing at `path` could change the bytes of the source, given
// as the files it reads (every segment of a split image, the disk of a
// partition: what source/SourceOpen.h's SourceFiles names): `path`
// is the source itself (a log file named after the image), or the file
// system that holds it (its nearest existing folder) is stored on the
// source. On Linux both sides are followed down to what stores them: loop
// devices to their backing files, partitions to their disk, mapped devices
// to the devices below them, FUSE mounts (ntfs-3g) to the image or device
// they were mounted from; two partitions of one disk don't overlap, a disk
// and its partitions do, any two views of one file do. On Windows the
// volumes are compared: the destination's against the source drive's, or
// against the one holding the source image.
bool IsOnSourceVolume(const std::string& path, const std::vector<std::string>& sourceFiles);

// --- who the outputs belong to ---
// A privileged run started for someone else (sudo, pkexec) gives every file
// and folder it creates to that person: otherwise the rescued files belong to
// root, and the user can neither delete nor move them. Windows gives what a
// process creates to the user running it: there these are never set.
struct Owner {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    bool operator==(const Owner&) const = default;
};
// The user named by sudo's SUDO_UID/SUDO_GID or else by pkexec's PKEXEC_UID
// (with that user's primary group). Nothing when the ids are missing, not
// plain decimal numbers, 0 (root asked for root: nothing to hand over) or
// name no user. An invalid SUDO_GID falls back to the user's primary group.
std::optional<Owner> InvokingUserFrom(const char* sudoUid, const char* sudoGid, const char* pkexecUid);
// InvokingUserFrom the environment, when this process runs as root (anyone
// else can't give files away, and what they create is theirs already).
std::optional<Owner> InvokingUser();
// The home folder the user database gives `uid`; nothing for an unknown
// user, or on Windows, where a process runs as its user.
std::optional<std::string> HomeFolderOf(std::uint32_t uid);
// The owner of what CreateNewFile, MakeDirectories and OpenLogFile create:
// InvokingUser(), read once, unless set here (tests).
void SetOutputOwner(std::optional<Owner> owner);
std::optional<Owner> OutputOwner();

}  // namespace kalvero::platform
