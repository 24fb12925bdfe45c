/*
 * Runs Extract over archives built on the spot and compares the game folder, the reported names
 * and the returned error with what each archive should give. Most tests fill src/, have real tar
 * and zstd pack it into out/, then damage, cut or wrap the bytes before extracting into game/.
 * That folder is not made beforehand, so its absence afterwards shows that a stream was refused
 * before anything was written. Wrapping readers stand in for the download where a test must see
 * how much was read, or make the source fail midway.
 */
#include "archive/extract.hpp"

#ifndef _WIN32
#include <sys/sysmacros.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive/zstd_reader.hpp"
#include "archive_fixture.hpp"
#include "core/context.hpp"
#include "support/matchers.hpp"

namespace quelta::archive {
namespace {

using namespace quelta::testing;
using namespace quelta::archive::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using Extraction = ArchiveTest;

TEST_F(Extraction, WritesEveryRegularFileOfARealTarZstUnderItsCleanedPath) {
  std::string big = randomBytes(3 << 20);  // spans several decoder blocks
  writeFile(src("data/x.bin"), big);
  writeFile(src("readme.txt"), "hello\n");
  writeFile(src("empty.dat"), "");
  writeFile(src("deep/er/still/file.txt"), "deep");
  std::vector<std::string> names;

  // Two members carry a leading "./" and two do not, and "deep" is named as a folder. The reported
  // names must come out without the prefix, in archive order, with no entry for the folders inside
  // "deep".
  ASSERT_THAT(extractFile(tarZst("./data/x.bin ./readme.txt empty.dat deep"), &names), Succeeded());

  EXPECT_EQ(readFile(game("data/x.bin")), big);
  EXPECT_EQ(readFile(game("readme.txt")), "hello\n");
  // readFile gives an empty string for a missing file too, so comparing contents would not prove
  // that the empty file was created.
  EXPECT_TRUE(std::filesystem::is_regular_file(game("empty.dat")));
  EXPECT_EQ(readFile(game("deep/er/still/file.txt")), "deep");
  EXPECT_THAT(names, ElementsAre("data/x.bin", "readme.txt", "empty.dat", "deep/er/still/file.txt"));
  EXPECT_FALSE(hasUnpackTemp(game()));
}

TEST_F(Extraction, ReplacesFilesAlreadyInTheFolder) {
  writeFile(src("Client.exe"), "new client");
  // The old content is 26 bytes and the new one 10, so writing over the old file without cutting
  // it would leave a tail that the comparison below catches.
  writeFile(game("Client.exe"), "an older and longer client");

  ASSERT_THAT(extractFile(tarZst("Client.exe")), Succeeded());

  EXPECT_EQ(readFile(game("Client.exe")), "new client");
  EXPECT_THAT(listTree(game()), UnorderedElementsAre("Client.exe"));
}

TEST_F(Extraction, KeepsTheExecuteBitOfAnEntryAndNothingElseOfItsMode) {
  writeFile(src("game.x86_64"), "#!/bin/sh\n");
  writeFile(src("data.pak"), "data");
  // Setuid and group write are set here on purpose. The expected 0755 has neither, so only the
  // execute permission may carry over.
  std::filesystem::permissions(src("game.x86_64"), std::filesystem::perms(04775));
  std::filesystem::permissions(src("data.pak"), std::filesystem::perms(0666));
  ::umask(022);

  ASSERT_THAT(extractFile(tarZst("game.x86_64 data.pak")), Succeeded());

  // permissions() includes the setuid, setgid and sticky bits, so a setuid bit that survived would
  // show as 04755 and fail the comparison.
  auto mode = [](const std::string& path) { return static_cast<unsigned>(std::filesystem::status(path).permissions()); };
  EXPECT_EQ(mode(game("game.x86_64")), 0755u);
  EXPECT_EQ(mode(game("data.pak")), 0644u);
}

// The name becomes the suffix of the test's name, and the flags go to tar's command line as they
// stand.
struct TarFormat {
  const char* name;
  const char* flags;
};

class TarFormats : public ArchiveTest, public ::testing::WithParamInterface<TarFormat> {};

TEST_P(TarFormats, LongAndNonAsciiNamesAndSparseFilesComeOutWhole) {
  // The whole path is 90 + 1 + 90 + 1 + 84 = 266 bytes. That is more than a plain tar header can
  // hold (100 bytes of name, 155 of prefix), so each format has to use its own extension for long
  // names.
  std::string longDir = std::string(90, 'd') + "/" + std::string(90, 'e');
  writeFile(src(longDir + "/" + std::string(80, 'f') + ".bin"), "long");
  // The literal is split after \xa9 because a hex escape takes in as many hex digits as follow,
  // and the "e" of "es" is one.
  writeFile(src("donn\xc3\xa9" "es/\xc3\xa9t\xc3\xa9.txt"), "accents");
  // A sparse file: a hole, 4 KiB of data, then a trailing hole.
  std::string sparse(1 << 20, '\0');
  std::string middle = randomBytes(4096);
  // Replaces 4096 zeros with as many random bytes, so the length stays 1 MiB. Offset 300000 is no
  // multiple of 512 or 4096, so the data does not start on a block boundary.
  sparse.replace(300000, middle.size(), middle);
  writeFile(src("sparse.bin"), sparse);
  // Grows the file from 1 MiB to 2 MiB without writing data, which makes the trailing hole. The
  // expected string has to grow by the same amount of zeros.
  run("truncate -s 2M " + src("sparse.bin"));
  sparse.resize(2 << 20, '\0');

  ASSERT_THAT(extractFile(tarZst(". ", std::string("--sparse ") + GetParam().flags)), Succeeded());

  EXPECT_EQ(readFile(game(longDir + "/" + std::string(80, 'f') + ".bin")), "long");
  EXPECT_EQ(readFile(game("donn\xc3\xa9" "es/\xc3\xa9t\xc3\xa9.txt")), "accents");
  EXPECT_EQ(readFile(game("sparse.bin")), sparse);
}

INSTANTIATE_TEST_SUITE_P(Formats, TarFormats,
                         ::testing::Values(TarFormat{"gnu", "--format=gnu"}, TarFormat{"pax", "--format=pax"},
                                           TarFormat{"oldgnu", "--format=oldgnu"}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32  // fifos and device files are POSIX ones
// Only regular files may appear, and folders only as their parents: "data" is there because of
// file.txt, while "empty/dir" is not. The name zz-last.txt sorts last and so shows that extraction
// goes on after the skipped entries.
TEST_F(Extraction, CreatesNoLinksDirectoriesDevicesOrFifosFromARealTar) {
  writeFile(src("data/file.txt"), "file");
  std::filesystem::create_directories(src("empty/dir"));
  std::filesystem::create_symlink("/etc/passwd", src("data/link"));
  std::filesystem::create_symlink("../../..", src("up"));
  std::filesystem::create_hard_link(src("data/file.txt"), src("hard.txt"));
  run("mkfifo " + src("fifo"));
  // Making a device node needs privileges, so a refusal is remembered and logged instead of
  // failing the test.
  bool devices = ::mknod(src("null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  writeFile(src("zz-last.txt"), "last");
  std::vector<std::string> names;

  // Sorting fixes the order in which tar walks the folders. It puts data/file.txt ahead of
  // hard.txt, so hard.txt is the one stored as a link, and it makes the ordered check of the names
  // valid.
  ASSERT_THAT(extractFile(tarZst(". --sort=name"), &names), Succeeded());

  // tar stores the later name of the two links to one file as a hard link.
  EXPECT_THAT(listTree(game()), UnorderedElementsAre("data", "data/file.txt", "zz-last.txt"));
  EXPECT_THAT(names, ElementsAre("data/file.txt", "zz-last.txt"));
  if (!devices) GTEST_LOG_(INFO) << "mknod refused here; device entries are covered by the written archive";
}
#endif

TEST_F(Extraction, SkipsLinksAndDevicesThatPointOutsideTheFolder) {
  TarWriter tar(out("special.tar"));
  tar.symlink("etc", "/etc");
  tar.file("etc-copy.txt", "first");
  tar.hardlink("passwd", "/etc/passwd");
  tar.hardlink("parent", "../outside.txt");
  tar.device("tty", AE_IFCHR);
  tar.device("disk", AE_IFBLK);
  tar.fifo("pipe");
  tar.directory("folder/");
  tar.file("folder/inside.txt", "second");
  // Writes the end of the archive to disk. It must come before zstd reads the file, since the
  // writer's destructor runs only when the test ends.
  tar.close();
  std::vector<std::string> names;

  ASSERT_THAT(extractFile(zstd(out("special.tar")), &names), Succeeded());

  EXPECT_THAT(listTree(game()), UnorderedElementsAre("etc-copy.txt", "folder", "folder/inside.txt"));
  EXPECT_THAT(names, ElementsAre("etc-copy.txt", "folder/inside.txt"));
  // Lists the whole scratch area, not just game/, so an entry such as "../outside.txt" landing
  // beside the folder would be noticed.
  EXPECT_THAT(listTree(root()), UnorderedElementsAre("src", "out", "out/special.tar", "out/special.tar.zst", "game",
                                                     "game/etc-copy.txt", "game/folder", "game/folder/inside.txt"));
}

// One refused name: the label names the test, and the message is the full error text expected.
struct HostileName {
  const char* label;
  std::string stored;  // the name tar records; "ROOT" stands for the scratch folder
  std::string message;
};

class HostileNames : public ArchiveTest, public ::testing::WithParamInterface<HostileName> {};

TEST_P(HostileNames, StopTheExtractionWithTheirReasonAndKeepTheFilesBefore) {
  // tar -P keeps names as given; the hostile file's source sits outside src/ where needed.
  writeFile(src("first.txt"), "first");
  // On a POSIX file system this makes a folder called "C:" with a file x in it, and the next line
  // makes a single file whose name contains a backslash. Tar can therefore store both names
  // directly.
  writeFile(src("C:/x"), "drive");
  writeFile(src("a\\b"), "backslash");
  writeFile(root() + "/evil.src", "evil");
  writeFile(src("after.txt"), "after");
  std::string stored = GetParam().stored;
  std::string message = GetParam().message;
  // The scratch folder's path is known only once the test runs, so it is filled in here. This has
  // to precede the check for a leading slash below, because "ROOT/outside/abs.dll" starts with one
  // only after the replacement.
  for (std::string* s : {&stored, &message}) {
    if (auto pos = s->find("ROOT"); pos != std::string::npos) s->replace(pos, 4, root());
  }
  // The member is the path tar reads, while stored is the name it records. They differ only for
  // the names that point outside src/.
  std::string member = stored;
  std::string transform;
  if (stored == "../evil.dll" || stored.front() == '/') {
    member = root() + "/evil.src";
    // For ParentFolder this gives s|^.*evil[.]src$|../evil.dll|. The bars avoid escaping the
    // slashes in the names, and the pattern matches only evil.src, so first.txt and after.txt keep
    // their names.
    transform = "--transform='s|^.*evil[.]src$|" + stored + "|'";
  }
  std::vector<std::string> names;

  // Without --no-unquote tar would take the \b in "a\b" as an escape sequence and look for another
  // file.
  Error err = extractFile(tarZst("first.txt '" + member + "' after.txt", "-P --no-unquote " + transform), &names);

  EXPECT_THAT(err, ErrorText(message));
  EXPECT_THAT(err, ErrorIs(ErrUnsafePath));
  EXPECT_THAT(names, ElementsAre("first.txt"));
  EXPECT_THAT(listTree(game()), UnorderedElementsAre("first.txt"));
  // This is where "../evil.dll" would land when resolved from game/. The next line checks the
  // folder the absolute name would have needed.
  EXPECT_FALSE(std::filesystem::exists(root() + "/evil.dll"));
  EXPECT_FALSE(std::filesystem::exists(root() + "/outside"));
}

// The stored backslash name has three characters. The message quotes it with the backslash
// doubled, which takes four in the C++ literal.
INSTANTIATE_TEST_SUITE_P(
    Names, HostileNames,
    ::testing::Values(HostileName{"ParentFolder", "../evil.dll", "archive path escapes root: \"../evil.dll\""},
                      HostileName{"Drive", "C:/x", "unsafe archive path \"C:/x\""},
                      HostileName{"Absolute", "ROOT/outside/abs.dll", "absolute archive path \"ROOT/outside/abs.dll\""},
                      HostileName{"Backslash", "a\\b", "unsafe archive path \"a\\\\b\""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Extraction, TakesTheArchiveFromConcatenatedFrames) {
  writeFile(src("one.bin"), randomBytes(200000, 1));
  writeFile(src("two.txt"), std::string(300000, 'z'));
  run("tar -C " + src() + " -cf " + out("a.tar") + " one.bin two.txt");
  // Cut the tar inside the first file's data and compress the halves as separate frames.
  run("head -c 100001 " + out("a.tar") + " | zstd -q -c > " + out("a.tar.zst"));
  // tail counts bytes from 1, so +100002 starts right after the 100001 bytes head took, and no
  // byte is lost or repeated. The >> appends the second frame to the first.
  run("tail -c +100002 " + out("a.tar") + " | zstd -q -c >> " + out("a.tar.zst"));

  ASSERT_THAT(extractFile(out("a.tar.zst")), Succeeded());

  EXPECT_EQ(readFile(game("one.bin")), randomBytes(200000, 1));
  EXPECT_EQ(readFile(game("two.txt")), std::string(300000, 'z'));
}

// Counts what the decoder's thread takes from the source, lets a test wait until it has taken
// a given amount, and notes a read after Extract has returned.
class WatchedReader : public Reader {
 public:
  explicit WatchedReader(const std::string& data) : inner_(data) {}
  Result<size_t> read(std::span<char> buf) override {
    if (returned) readAfterReturn = true;
    // Caps each read at 64 KiB, so the count rises in small steps however large a buffer the
    // decoder offers.
    auto n = inner_.read(buf.first(std::min<size_t>(buf.size(), 64 << 10)));
    if (n) {
      std::lock_guard lock(mu_);
      taken_ += *n;
      cv_.notify_all();
    }
    return n;
  }
  // False when the decoder had not taken that much within the timeout.
  bool waitUntilTaken(size_t bytes, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping and after each wakeup, so bytes taken before the
    // call count and a spurious wakeup does no harm.
    return cv_.wait_for(lock, timeout, [&] { return taken_ >= bytes; });
  }
  size_t taken() const {
    std::lock_guard lock(mu_);
    return taken_;
  }
  // Set by the test as soon as Extract returns, and looked at in read() on the decoder's thread,
  // hence atomic.
  std::atomic<bool> returned = false;
  std::atomic<bool> readAfterReturn = false;

 private:
  StringReader inner_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t taken_ = 0;
};

// Linux lists one entry per thread of the process in this folder.
size_t threadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A joined thread's task can stay listed for a moment after the join returns (the kernel
// wakes the joiner before it removes the task), so the count is given a second to settle.
size_t threadsSettledAt(size_t expected) {
  // Returns as soon as the count matches, or else the last count seen after the deadline, so a
  // failing check prints the real number of threads.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  size_t n = threadsOfThisProcess();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = threadsOfThisProcess();
  }
  return n;
}

TEST_F(Extraction, StoppingEarlyLeavesNoTemporaryFileAndTheRestOfTheSourceUnread) {
  // The decoder runs ahead of the writing on its own thread: an early stop must still end
  // it, read only a few blocks ahead, and leave nothing half-written.
  writeFile(src("first.txt"), "first");
  writeFile(root() + "/evil.src", "evil");
  // Random bytes hardly compress, so the archive stays near 24 MiB. Half of that is far above a
  // few blocks of read-ahead, which gives the limit at the end of the test its meaning.
  writeFile(src("big.bin"), randomBytes(24 << 20));
  std::string compressed = readFile(tarZst("first.txt '" + root() + "/evil.src' big.bin",
                                           "-P --transform='s|^.*evil[.]src$|../evil.dll|'"));
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled after the first file" : "stopped by an unsafe name");
    // Both rounds extract the same archive, so the first round's first.txt has to go or it would
    // hide a failure in the second.
    std::filesystem::remove_all(game());
    auto [ctx, cancelFunc] = withCancel(background());
    CancelFunc cancel = cancelFunc;
    WatchedReader source(compressed);
    // Must be counted before Extract starts the decoder's thread.
    const size_t threadsBefore = threadsOfThisProcess();

    Error err = Extract(ctx, source, game(), [&](const std::string&) {
      // The decoder fills its read-ahead chunks (a quarter MiB each at least) while this thread
      // waits: three of them taken show it running ahead.
      EXPECT_TRUE(source.waitUntilTaken(3 * (256 << 10))) << "the decoder did not run ahead: " << source.taken();
      if (cancelled) cancel();
    });
    source.returned = true;

    // The unsafe name follows first.txt in both rounds. Once cancelled, the extraction must report
    // the cancellation and not that name.
    EXPECT_THAT(err, ErrorIs(cancelled ? ErrCanceled : ErrUnsafePath));
    EXPECT_THAT(listTree(game()), UnorderedElementsAre("first.txt"));
    EXPECT_EQ(threadsSettledAt(threadsBefore), threadsBefore) << "the decoder's thread outlived Extract";
    EXPECT_FALSE(source.readAfterReturn);
    EXPECT_LT(source.taken(), compressed.size() / 2);
  }
}

struct WindowCase {
  int windowLog;
  bool accepted;
};

class Windows : public ArchiveTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(Windows, FramesAskingForMoreThan128MiBAreRefused) {
  writeFile(src("game.dat"), "payload");
  run("tar -C " + src() + " -cf " + out("a.tar") + " game.dat");
  std::string frame = compressWithWindowLog(readFile(out("a.tar")), GetParam().windowLog);
  // Makes sure the frame really asks for the window under test. For 27 the window byte is (27 -
  // 10) << 3 = 136, which reads back as 10 + 17 = 27, or 128 MiB; 28 means 256 MiB.
  ASSERT_EQ(declaredWindowLog(frame), GetParam().windowLog);
  writeFile(out("a.tar.zst"), frame);

  Error err = extractFile(out("a.tar.zst"));

  if (GetParam().accepted) {
    EXPECT_THAT(err, Succeeded());
    EXPECT_EQ(readFile(game("game.dat")), "payload");
  } else {
    EXPECT_THAT(err, ErrorIs(ErrWindowTooLarge));
    EXPECT_FALSE(std::filesystem::exists(game()));
  }
}

INSTANTIATE_TEST_SUITE_P(WindowLogs, Windows,
                         ::testing::Values(WindowCase{27, true}, WindowCase{28, false}, WindowCase{31, false}),
                         [](const auto& info) { return "WindowLog" + std::to_string(info.param.windowLog); });

// first.txt, then a large incompressible file, then last.txt.
class Damaged : public ArchiveTest {
 protected:
  void SetUp() override {
    // The base class creates src/ and out/, which the tar command below needs.
    ArchiveTest::SetUp();
    writeFile(src("first.txt"), "first");
    writeFile(src("big.bin"), randomBytes(4 << 20));
    writeFile(src("last.txt"), "last");
    // Resulting layout: first.txt's header and data fill bytes 0 to 1023, big.bin's header starts
    // at 1024 and its data at 1536, and last.txt follows at 4195840. The offsets in the tests
    // below rely on this.
    run("tar -C " + src() + " -cf " + out("a.tar") + " first.txt big.bin last.txt");
    tar_ = readFile(out("a.tar"));
  }

  // Extraction failed after first.txt and left nothing else behind.
  void expectOnlyTheFirstFile() {
    EXPECT_THAT(listTree(game()), UnorderedElementsAre("first.txt"));
    EXPECT_EQ(readFile(game("first.txt")), "first");
    EXPECT_FALSE(hasUnpackTemp(game()));
  }

  std::string tar_;
};

TEST_F(Damaged, CompressedDataCutShortIsATruncationNotAnEnd) {
  std::string compressed = readFile(zstd(out("a.tar")));
  // Nearly all of the frame is big.bin's random data, so the middle falls inside that file and the
  // error names it.
  writeFile(out("cut.zst"), compressed.substr(0, compressed.size() / 2));

  Error err = extractFile(out("cut.zst"));

  EXPECT_THAT(err, ErrorIs(ErrTruncated));
  EXPECT_THAT(err, ErrorText("extract big.bin: zstd: unexpected end of compressed data"));
  expectOnlyTheFirstFile();
}

TEST_F(Damaged, TarCutShortInsideAFileFails) {
  // 2 MiB lies between 1536 and 4195840, inside big.bin's data. The cut is made before
  // compressing, so the zstd frame is whole and the failure has to come from the tar layer.
  writeFile(out("cut.tar"), tar_.substr(0, 2 << 20));

  Error err = extractFile(zstd(out("cut.tar")));

  EXPECT_THAT(err, ErrorIs(ErrCorruptTar));
  EXPECT_THAT(err, ErrorHas("extract big.bin: tar: "));
  expectOnlyTheFirstFile();
}

TEST_F(Damaged, CorruptFrameFails) {
  // Two frames, the second with a broken magic number.
  std::string one = tar_.substr(0, 1024);
  writeFile(out("one"), one);
  writeFile(out("two"), tar_.substr(1024));
  std::string second = readFile(zstd(out("two")));
  second[0] ^= 0x55;
  // The first frame holds exactly first.txt's header and data, so that file completes. The failure
  // comes while looking for the next entry, which is why the message has no "extract" prefix.
  writeFile(out("bad.zst"), readFile(zstd(out("one"))) + second);

  Error err = extractFile(out("bad.zst"));

  EXPECT_THAT(err, ErrorIs(ErrCorruptZstd));
  EXPECT_THAT(err, ErrorText("zstd: unknown frame descriptor"));
  expectOnlyTheFirstFile();
}

TEST_F(Damaged, CorruptCompressedBlockFails) {
  // Compressible, yet spread over many blocks, so that damage three quarters into the frame
  // lies megabytes after first.txt.
  std::string text = randomBytes(4 << 20);
  // Four letters carry two bits each, so 4 MiB of text shrinks to roughly 1 MiB. The cast keeps
  // the index from going negative where char is signed.
  for (auto& c : text) c = "acgt"[static_cast<unsigned char>(c) % 4];
  writeFile(src("text.txt"), text);
  run("tar -C " + src() + " -cf " + out("b.tar") + " first.txt text.txt");
  std::string compressed = readFile(zstd(out("b.tar")));
  size_t at = compressed.size() / 4 * 3;
  compressed[at] ^= 0xff;
  compressed[at + 1] ^= 0xff;
  writeFile(out("bad.zst"), compressed);

  Error err = extractFile(out("bad.zst"));

  // Damage that only the frame's checksum reveals may surface after the file was written;
  // the comparison after the bootstrap repairs such a file.
  EXPECT_THAT(err, ErrorIs(ErrCorruptZstd));
  EXPECT_EQ(readFile(game("first.txt")), "first");
  EXPECT_FALSE(hasUnpackTemp(game()));
}

TEST_F(Damaged, CorruptTarHeaderFails) {
  // The second header starts after first.txt's header and its one block of data.
  std::string tar = tar_;
  // Byte 10 of big.bin's header lies in the name field, past the terminator of the 7-character
  // name. The name still reads the same, and only the header's checksum gives the damage away.
  tar[1024 + 10] ^= 0x20;
  writeFile(out("bad.tar"), tar);

  Error err = extractFile(zstd(out("bad.tar")));

  EXPECT_THAT(err, ErrorIs(ErrCorruptTar));
  EXPECT_THAT(err, ErrorText("tar: damaged tar archive"));
  expectOnlyTheFirstFile();
}

TEST_F(Damaged, ADamagedChecksumAfterTheLastEntryFails) {
  std::string compressed = readFile(zstd(out("a.tar")));
  // The frame ends with its checksum, so all the file data decodes correctly. The error appears
  // only if the stream is read to its end after the last entry.
  compressed.back() ^= 0x01;
  writeFile(out("bad.zst"), compressed);

  Error err = extractFile(out("bad.zst"));

  EXPECT_THAT(err, ErrorIs(ErrCorruptZstd));
  EXPECT_THAT(err, ErrorHas("zstd: restored data doesn't match checksum"));
  EXPECT_FALSE(hasUnpackTemp(game()));
}

TEST_F(Extraction, ConsumesTheWholeCompressedStream) {
  // The caller's digest of the download covers what the extraction read: that must be all of
  // it, the tar's padding and the frame's checksum after its end marker included.
  writeFile(src("only.txt"), "only");
  std::string compressed = readFile(tarZst("only.txt"));
  // One byte per read makes each header, block and checksum arrive in pieces, so a short read must
  // not be taken for the end.
  TrickleReader source(compressed, 1);

  ASSERT_THAT(Extract(background(), source, game(), nullptr), Succeeded());

  EXPECT_EQ(source.consumed(), compressed.size());
  EXPECT_EQ(readFile(game("only.txt")), "only");
}

// A source that fails with its own error after handing out some bytes.
class FailingReader : public Reader {
 public:
  FailingReader(Reader& inner, int64_t limit, Error err) : inner_(inner), left_(limit), err_(std::move(err)) {}
  Result<size_t> read(std::span<char> buf) override {
    // Returns an error and not zero bytes, because zero means the end of the data and would be
    // reported as a truncation.
    if (left_ == 0) return Unexpected(err_);
    // Never asks for more than what is left, so the error comes after exactly limit bytes,
    // provided the inner reader has that many.
    auto n = inner_.read(buf.first(std::min<size_t>(buf.size(), static_cast<size_t>(left_))));
    if (n) left_ -= static_cast<int64_t>(*n);
    return n;
  }

 private:
  Reader& inner_;
  int64_t left_;
  Error err_;
};

TEST_F(Damaged, AFailingSourceReachesTheCallerAsItsOwnError) {
  const Error errNetwork = Error::make("connection reset");
  std::string compressed = readFile(zstd(out("a.tar")));
  StringReader inner(compressed);
  FailingReader source(inner, static_cast<int64_t>(compressed.size() / 2), errNetwork);

  Error err = Extract(background(), source, game(), nullptr);

  // The caller must still recognise its own error under the added "extract big.bin:" prefix.
  EXPECT_THAT(err, ErrorIs(errNetwork));
  EXPECT_THAT(err, ErrorText("extract big.bin: connection reset"));
  expectOnlyTheFirstFile();
}

TEST_F(Damaged, CancellingBetweenEntriesReturnsTheContextsError) {
  auto [ctx, cancelFunc] = withCancel(background());
  CancelFunc cancel = cancelFunc;
  std::vector<std::string> names;
  auto source = files::FileReader::open(zstd(out("a.tar")));
  ASSERT_TRUE(source);

  Error err = Extract(ctx, *source, game(), [&](const std::string& rel) {
    names.push_back(rel);
    // Called once first.txt is complete, so that file stays while big.bin is never reported.
    cancel();
  });

  EXPECT_THAT(err, ErrorIs(ErrCanceled));
  EXPECT_THAT(names, ElementsAre("first.txt"));
  expectOnlyTheFirstFile();
}

TEST_F(Extraction, AnEmptyStreamAndAnEmptyTarHoldNoFiles) {
  writeFile(out("empty"), "");
  // An empty file list gives a tar with only its end marker. The test thus covers no frame at all,
  // a frame around nothing, and a tar without entries.
  run("tar -C " + src() + " -cf " + out("empty.tar") + " --files-from=/dev/null");
  std::vector<std::string> names;

  EXPECT_THAT(extractFile(out("empty"), &names), Succeeded());
  EXPECT_THAT(extractFile(zstd(out("empty")), &names), Succeeded());
  EXPECT_THAT(extractFile(zstd(out("empty.tar")), &names), Succeeded());
  EXPECT_THAT(names, IsEmpty());
}

TEST_F(Extraction, DataThatIsNotZstandardIsRefused) {
  writeFile(src("plain.txt"), "plain");
  run("tar -C " + src() + " -cf " + out("plain.tar") + " plain.txt");

  // The tar is passed on uncompressed, so it starts with a file name where a frame's magic number
  // belongs.
  EXPECT_THAT(extractFile(out("plain.tar")), ErrorIs(ErrCorruptZstd));
  EXPECT_FALSE(std::filesystem::exists(game()));
}

TEST_F(Extraction, ZstandardDataThatIsNotATarIsRefused) {
  // Eight 512-byte blocks of one letter: the zstd layer succeeds, but no block is a valid tar
  // header.
  writeFile(out("notes.txt"), std::string(4096, 'n'));

  EXPECT_THAT(extractFile(zstd(out("notes.txt"))), ErrorIs(ErrCorruptTar));
  EXPECT_FALSE(std::filesystem::exists(game()));
}

}  // namespace
}  // namespace quelta::archive
