// Terminal built-in commands, each run through the terminal on a real sandbox directory and a real
// console-memory block: what they print, what they change, and what they refuse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "terminal_fixture.h"

namespace {

namespace fs = std::filesystem;
using terminal_test::Line;
using terminal_test::TerminalTest;

struct TerminalCommands : TerminalTest {
  TerminalCommands() {
    // Each test initialises the terminal with a null theme, so commands run against the built-in
    // defaults and their messages can be compared whole.
    qvn_gfx_set_resolution(1280, 400);  // wide enough for every message on one line
    qvn_terminal_init(nullptr);
  }

  // Runs one line and returns only the text of the first line it printed, or an empty string when
  // it printed nothing; later lines and the line kind are not checked.
  std::string first(const std::string& line) {
    const std::vector<Line> got = run(line);
    return got.empty() ? std::string() : got[0].text;
  }
  // Reads a sandbox file whole and in binary, so trailing blanks and raw bytes compare exactly; a
  // file that cannot be opened yields an empty string.
  std::string file(const std::string& rel) const {
    std::ifstream in(h.sandbox() + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(TerminalCommands, PaletteTakesDecimalOrHexAndRefusesTheRest) {
  // Palette entries are four bytes (r, g, b, a), so entry 15 starts at byte 60.
  uint8_t* e = h.palette() + 15 * 4;
  e[0] = 1, e[1] = 2, e[2] = 3, e[3] = 255;
  EXPECT_EQ(first("palette 15"), "palette[15] rgba(1, 2, 3, 255)");
  EXPECT_EQ(first("palette 0x0F"), "palette[15] rgba(1, 2, 3, 255)");
  // An index out of range, a negative one, hex with no digits, a stray x and a bad hex digit all
  // get the same range message, as a single line of error kind.
  for (const char* bad : {"palette 256", "palette -1", "palette 0x", "palette 1x", "palette 0x1G"}) {
    SCOPED_TRACE(bad);
    const std::vector<Line> got = run(bad);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "Palette index must be in range 0..255.");
    EXPECT_EQ(got[0].kind, QVN_TERM_ERROR);
  }
  EXPECT_EQ(first("palette"), "Usage: palette <index>");
  // An eleven-digit index is not wrapped into range; it gets the same refusal.
  EXPECT_EQ(first("palette 99999999999"), "Palette index must be in range 0..255.");
}

TEST_F(TerminalCommands, PeekReadsWramOnlyAndStopsAtItsEnd) {
  uint8_t* w = h.wram();
  w[0x10] = 0xAB;
  w[0x11] = 0x01;
  w[QUARN_WRAM_SIZE - 1] = 0x7E;
  // Each byte prints as a blank and two upper-case hex digits, and the offset is padded to eight
  // hex digits.
  EXPECT_EQ(first("peek wram 0x10 2"), "wram[0x00000010]: AB 01");
  // Asking for 32 bytes at the last WRAM byte prints only the one byte that exists.
  EXPECT_EQ(first("peek wram 0x3FFFFFF 32"), "wram[0x03FFFFFF]: 7E");
  const std::string full = first("peek wram 0 999");
  // A count of 999 is cut to 32 bytes of three characters each, so the line is the header plus 96
  // characters.
  EXPECT_EQ(full.size(), std::string("wram[0x00000000]:").size() + 32 * 3);
  // 67108864 is 0x04000000, the first offset past WRAM.
  EXPECT_EQ(first("peek wram 67108864"), "WRAM offset must be below 0x04000000.");
  EXPECT_EQ(first("peek wram zz"), "WRAM offset must be decimal or 0x-prefixed hex.");
  EXPECT_EQ(first("peek wram 0 -1"), "Byte count must be decimal or 0x-prefixed hex.");
  // Only the wram region is accepted; any other region word, or a missing offset, prints the
  // usage.
  EXPECT_EQ(first("peek vram 0"), "Usage: peek wram <offset> [count]");
  EXPECT_EQ(first("peek wram"), "Usage: peek wram <offset> [count]");
}

TEST_F(TerminalCommands, PokeWritesAByteAndWordsUpToTheEndOfConsoleMemory) {
  uint8_t* b = h.base();
  // The byte goes at the offset and the optional w4 word at offset + 4. Here 0x6FFFFFC + 4 is
  // exactly 0x07000000, so the word just fits. Each write prints its own line.
  std::vector<Line> got = run("poke 0x6FFFFF8 1 0x04030201");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "Poked 0x01 to 0x06FFFFF8");
  EXPECT_EQ(got[1].text, "Poked 0x04030201 to 0x06FFFFFC");
  EXPECT_EQ(got[1].kind, QVN_TERM_SUCCESS);
  EXPECT_EQ(b[0x6FFFFF8], 1);
  EXPECT_EQ(b[0x6FFFFF9], 0);  // the bytes between the byte and the first word are left alone
  // Words are stored little-endian: 0x04030201 puts 1 at 0x6FFFFFC and 4 at 0x6FFFFFF.
  EXPECT_EQ(b[0x6FFFFFC], 1);
  EXPECT_EQ(b[0x6FFFFFF], 4);

  // From 0x6FFFFF9 the word would cover 0x6FFFFFD..0x7000000, one byte too far, so the poke is
  // refused.
  EXPECT_EQ(first("poke 0x6FFFFF9 1 2"), "Poke at 0x06FFFFF9 would run past the end of memory at 0x07000000.");
  EXPECT_EQ(first("poke 0x6FFFFFF 9"), "Poked 0x09 to 0x06FFFFFF");
  EXPECT_EQ(b[0x6FFFFFF], 9);
  EXPECT_EQ(first("poke 0x7000000 1"), "Poke at 0x07000000 would run past the end of memory at 0x07000000.");
  // The largest 32-bit offset is refused too, rather than wrapping to a low address.
  EXPECT_EQ(first("poke 0xFFFFFFFF 1"), "Poke at 0xFFFFFFFF would run past the end of memory at 0x07000000.");
  EXPECT_EQ(first("poke x 1"), "Offset must be decimal or 0x-prefixed hex.");
  EXPECT_EQ(first("poke 0 256"), "Byte value must be 0..0xFF, in decimal or 0x-prefixed hex.");
  // A bad word argument is named in the message by its label.
  EXPECT_EQ(first("poke 0 1 2 q"), "w8 must be decimal or 0x-prefixed hex.");
  EXPECT_EQ(first("poke 0"), "Usage: poke <offset> <byte> [w4] [w8]");
}

TEST_F(TerminalCommands, PathsResolveAgainstTheWorkingDirectoryAndNeverAboveTheRoot) {
  // A .. at the root is dropped rather than refused, so a/../../b resolves to /b; working_dir
  // keeps the path without its leading slash.
  EXPECT_EQ(first("cd a/../../b"), "cd /b");
  EXPECT_STREQ(qvn::terminal().working_dir, "b");
  // Single dots, and the empty segments left by doubled slashes, are skipped.
  EXPECT_EQ(first("cd ./c//d/."), "cd /b/c/d");
  // Backslashes separate segments too: two .. steps from /b/c/d give /b.
  EXPECT_EQ(first("cd ..\\.."), "cd /b");
  EXPECT_EQ(first("cd /x"), "cd /x");
  // With no argument, cd returns to the root, which is stored as an empty working_dir.
  EXPECT_EQ(first("cd"), "cd /");
  EXPECT_STREQ(qvn::terminal().working_dir, "");

  // Nothing can reach outside the sandbox.
  fs::create_directories(h.sandbox() + "/inner");
  first("cd inner");
  // From /inner the .. steps stop at the sandbox root, so the path becomes /etc/hostname inside
  // the sandbox, where no such file exists.
  EXPECT_EQ(first("cat ../../../../etc/hostname"), "Could not open '/etc/hostname'.");
  // The same clamping puts a write that tries to escape into the sandbox root.
  EXPECT_EQ(first("write ../../outside.txt x"), "Wrote 1/1 bytes to '/outside.txt'.");
  EXPECT_TRUE(fs::exists(h.sandbox() + "/outside.txt"));
}

TEST_F(TerminalCommands, WriteKeepsTheTypedTextAndMakesTheDirectory) {
  // Blanks between the path and the text are skipped, but blanks inside and after the text are
  // kept: 'hello  world ' is 13 bytes. The missing notes directory is created.
  std::vector<Line> got = run("write notes/a.txt  hello  world ");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Wrote 13/13 bytes to '/notes/a.txt'.");
  EXPECT_EQ(got[0].kind, QVN_TERM_SUCCESS);
  EXPECT_EQ(file("notes/a.txt"), "hello  world ");
  {
    // A full disk: nothing is written and the old text stays.
    qvn_test::FileSizeLimit full(0);
    // While the size limit is in scope, none of the 4 bytes reaches the file. The report says 0/4
    // with error kind, and the earlier 13 bytes must still be there afterwards.
    got = run("write notes/a.txt gone");
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Wrote 0/4 bytes to '/notes/a.txt'.");
  EXPECT_EQ(got[0].kind, QVN_TERM_ERROR);
  EXPECT_EQ(file("notes/a.txt"), "hello  world ");

  got = run("cat notes/a.txt");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "FILE: /notes/a.txt");
  EXPECT_EQ(got[1].text, "hello  world ");

  // Six mixed bytes come first, then 200 z. Control bytes, tab and 0xFF show as dots, and only the
  // first 96 bytes appear (6 + 90 z), split over as many lines as needed, hence the join.
  std::ofstream(h.sandbox() + "/bin.dat", std::ios::binary) << std::string("a\x01\x02\tb\xff", 6) << std::string(200, 'z');
  got = run("cat bin.dat");
  ASSERT_GE(got.size(), 2u);
  std::string shown;
  for (size_t i = 1; i < got.size(); ++i) shown += got[i].text;
  EXPECT_EQ(shown, "a...b." + std::string(90, 'z'));

  // A zero-length file prints the header and then a note instead of content.
  std::ofstream(h.sandbox() + "/empty.txt");
  got = run("cat empty.txt");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, "  file is empty");
  EXPECT_EQ(first("cat none.txt"), "Could not open '/none.txt'.");
  // Only a regular file is read: a pipe whose writer never writes would hold the game up for good.
  ASSERT_EQ(mkfifo((h.sandbox() + "/pipe").c_str(), 0666), 0);
  // Holding the pipe open read-write keeps a writer present, so any read of it would wait forever;
  // cat must refuse it by file type without reading.
  const int writer = open((h.sandbox() + "/pipe").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(first("cat pipe"), "Could not read '/pipe': not a regular file.");
  close(writer);
  // A directory gets the same refusal.
  EXPECT_EQ(first("cat notes"), "Could not read '/notes': not a regular file.");
  EXPECT_EQ(first("write only"), "Usage: write <path> <text>");
  // '.' resolves to the root, which cannot be written as a file.
  EXPECT_EQ(first("write . x"), "Could not write '/'. Ensure path is valid.");
}

TEST_F(TerminalCommands, DirectoryCommandsGoThroughTheSandbox) {
  // mkdir creates missing parents, and it refuses a directory that already exists.
  EXPECT_EQ(first("mkdir a/b"), "Created '/a/b'.");
  EXPECT_TRUE(fs::is_directory(h.sandbox() + "/a/b"));
  EXPECT_EQ(first("mkdir a/b"), "Could not create '/a/b'.");
  first("write a/f.txt 1");
  std::vector<Line> got = run("ls a");
  // ls prints a heading and then one indented line per entry, in no fixed order, hence the sort.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "DIR: /a");
  EXPECT_EQ(got[0].kind, QVN_TERM_HEADING);
  std::vector<std::string> names{got[1].text, got[2].text};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"  b", "  f.txt"}));
  EXPECT_EQ(run("ls a/b")[0].text, "DIR: /a/b");
  // An empty directory prints one note line under the heading.
  EXPECT_EQ(run("ls a/b")[1].text, "  directory empty or unavailable");

  // Both mv paths resolve against the working directory, here the root.
  EXPECT_EQ(first("mv a/f.txt g.txt"), "Moved '/a/f.txt' to '/g.txt'.");
  EXPECT_EQ(file("g.txt"), "1");
  EXPECT_EQ(first("mv nothing x"), "Could not move '/nothing' to '/x'.");
  EXPECT_EQ(first("mv one"), "Usage: mv <old> <new>");
  EXPECT_EQ(first("rm a"), "Could not remove '/a'.");  // not empty
  EXPECT_EQ(first("rm a/b"), "Removed '/a/b'.");
  EXPECT_EQ(first("rm"), "Could not remove '/'.");  // never the sandbox itself
  EXPECT_TRUE(fs::is_directory(h.sandbox()));

  EXPECT_EQ(first("format"), "Destructive command blocked. Use: format --confirm");
  EXPECT_TRUE(fs::exists(h.sandbox() + "/g.txt"));
  first("cd a");
  // Run from /a, the confirmed erase empties the sandbox but keeps the directory itself, and it
  // puts the working directory back at the root.
  EXPECT_EQ(first("format --confirm"), "AppData sandbox erased.");
  EXPECT_TRUE(fs::is_empty(h.sandbox()));
  EXPECT_STREQ(qvn::terminal().working_dir, "");
}

TEST_F(TerminalCommands, HeightTakesPlainDecimalsWithinRange) {
  struct Case {
    const char* line;
    const char* printed;
  };
  // Only digits and a point are read: 1e-1 equals 0.1 yet is refused, as are a second point and a
  // lone point, while .5 with no leading digit is accepted. Accepted values print with two
  // decimals.
  const Case cases[] = {
      {"height .5", "Terminal height set to 0.50."},
      {"height 1.0", "Terminal height set to 1.00."},
      {"height 0.1", "Terminal height set to 0.10."},
      {"height 5.", "Height must be a float between 0.1 and 1.0."},
      {"height 1.0.0", "Height must be a float between 0.1 and 1.0."},
      {"height -0.5", "Height must be a float between 0.1 and 1.0."},
      {"height 1e-1", "Height must be a float between 0.1 and 1.0."},
      {"height .", "Height must be a float between 0.1 and 1.0."},
      {"height", "Usage: height <value> (float 0.1..1.0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(first(c.line), c.printed) << c.line;
  first("height .5");
  // The stored height is exactly 0.5f.
  EXPECT_EQ(qvn::terminal().config.height, 0.5f);
}

TEST_F(TerminalCommands, ToggleFlipsWhatTheHostReports) {
  // The host applies the request to the system block, as the real one does.
  h.host().on_serve = [](uint8_t* memory) {
    uint8_t* box = memory + QUARN_SYSCALL_MAILBOX_OFFSET;
    int32_t on = 0;
    // The requested state is copied out of the mailbox's 32-bit argument with memcpy, so no
    // alignment is assumed.
    memcpy(&on, box + QUARN_SYSCALL_ARG_I32, 4);
    if (box[QUARN_MAILBOX_COMMAND] == QUARN_SYSCALL_REQUEST_FULLSCREEN) quarn_system_block(memory)->fullscreen = on;
  };
  // Each toggle asks for the opposite of the fullscreen flag in the system block, so with this
  // host the flag flips ON and then back to OFF.
  EXPECT_EQ(first("toggle fullscreen"), "Fullscreen toggled ON.");
  EXPECT_EQ(first("toggle fullscreen"), "Fullscreen toggled OFF.");
  EXPECT_EQ(h.system().fullscreen, 0u);
  EXPECT_EQ(first("toggle vsync"), "VSync toggled ON.");
  // vsync is checked through the runtime's own query rather than the system block.
  EXPECT_TRUE(qvn_sys_vsync_on());
  EXPECT_EQ(first("toggle bloom"), "Unknown toggle target 'bloom'. Use fullscreen or vsync.");
  EXPECT_EQ(first("toggle"), "Usage: toggle fullscreen | vsync");
}

TEST_F(TerminalCommands, HelpListsEveryCommandAndExplainsOne) {
  std::vector<Line> got = run("help");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].text, "BUILT-IN COMMANDS");
  int32_t count = 0;
  const qvn::TerminalCommand* commands = qvn::terminal_commands(&count);
  // The command table holds 20 entries, and the help line counts below are derived from it.
  EXPECT_EQ(count, 20);
  // An 800-pixel screen is too narrow for the table: two lines per command.
  qvn_gfx_set_resolution(800, 400);
  got = run("help");
  // On this narrow screen help prints one heading line, two lines per command, then four lines
  // starting at the SHORTCUTS heading.
  ASSERT_EQ(got.size(), size_t(1 + 2 * count + 4));
  EXPECT_EQ(got[1].text, "  help [command]");
  EXPECT_EQ(got[2].text, "    Show commands or details for one command.");
  EXPECT_EQ(got[2].kind, QVN_TERM_HINT);
  EXPECT_EQ(got[1 + 2 * count].text, "SHORTCUTS");

  qvn_gfx_set_resolution(1600, 400);
  got = run("help");
  ASSERT_GT(got.size(), size_t(count));
  char row[200];
  // At 1600 pixels each command takes one row: the name padded to 10, the usage to 28, then the
  // description. commands[4] is row 5 because row 0 is the heading.
  snprintf(row, sizeof row, "  %-10s %-28s %s", commands[4].name, commands[4].usage, commands[4].description);
  EXPECT_EQ(got[5].text, row);

  got = run("help write");
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0].text, "HELP: write");
  EXPECT_EQ(got[1].text, "  write <path> <text>");
  EXPECT_EQ(got[3].text, "  EXAMPLES:");
  // Aliases such as dir run as commands but have no help entry of their own.
  EXPECT_EQ(first("help dir"), "No help found for 'dir'. Type help.");
}

TEST_F(TerminalCommands, StatusCommandsReadTheRegisters) {
  // sys reads these values straight from the system block, and its display line shows the
  // resolution the fixture set.
  h.system().fps = 60;
  h.system().fps_uncapped = 300;
  h.system().buffer_mode = 3;
  std::vector<Line> got = run("sys");
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[1].text, "  display     1280x400");
  EXPECT_EQ(got[2].text, "  fps         capped=60 uncapped=300");
  EXPECT_EQ(got[4].text, "  buffers     ready=0 locked=0 mode=3");
  EXPECT_EQ(got[7].text, "  gamepads    0 connected");

  EXPECT_EQ(run("pads")[1].text, "  no gamepads connected");
  // The pad at offset 64 in the pad registers is listed as pad 1. Button 4 is shown as Pad A,
  // while button 15 has no name and shows as Pad ?.
  uint8_t* pad = h.base() + QUARN_PAD_REGISTERS_OFFSET + 64;
  pad[QUARN_PAD_CONNECTED] = 1;
  pad[QUARN_PAD_BUTTONS + 4] = 3;
  pad[QUARN_PAD_BUTTONS + 15] = 3;
  const float lx = -0.5f;
  // The first axis float is the left stick's x, printed with two decimals.
  memcpy(pad + QUARN_PAD_AXES, &lx, 4);
  float wheel = 2.0f;
  memcpy(h.base() + QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_WHEEL_Y, &wheel, 4);
  // Byte 1 of the mouse registers, set this way, is reported as Mouse R held.
  h.base()[QUARN_MOUSE_REGISTERS_OFFSET + 1] = 3;
  h.system().cursor_visible = 0;
  // Begins an input frame so that the held state the commands print comes from the registers just
  // written.
  qvn_input_begin_frame();
  got = run("pads");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].text, "  pad 1 held: Pad A Pad ?");
  EXPECT_EQ(got[2].text, "        sticks L(-0.50, 0.00) R(0.00, 0.00) triggers LT 0.00 RT 0.00");
  got = run("mouse");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2].text, "  held: Mouse R");
  EXPECT_EQ(got[3].text, "  wheel     odometer Y +2.0  X +0.0 (notches since boot)");
  EXPECT_EQ(got[4].text, "  trap off  cursor hidden");
}

TEST_F(TerminalCommands, QuitCallsTheCartridgeShutdownAndEndsTheProcessWithStatusZero) {
  // Quit ends the process, so it runs as a death test; the threadsafe style runs it in a fresh
  // copy of the test binary. The regex requires the end hook's line to be the last output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        h.host().on_cart_end = [] { fprintf(stderr, "cart_end ran\n"); };
        qvn_terminal_exec("quit");
        fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(0), "cart_end ran\n$");
}

}  // namespace
