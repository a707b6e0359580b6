/*
 * Holds the fixed text of the third-party licence notice, writes it into the user directory under
 * kLicenceNoticeFile, and checks whether the file already there holds exactly that text. The check
 * compares byte for byte with licence_notice_text, so any change to the text makes an existing
 * file count as not in place.
 */
#include "licence_notice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/save_file.h"
#include "user_folders.h"

namespace quarn {

std::string_view licence_notice_text() {
  return R"(Sorvan Zorbix - third-party licences

The player uses the following libraries and data. Each remains under its own licence; the full licence texts
are installed by the distribution with each library (see /usr/share/doc/<package>/copyright).

SDL2 - Simple DirectMedia Layer
  Copyright (C) 1997-2023 Sam Lantinga and contributors. zlib licence.

SDL2_ttf (host notices)
  Copyright (C) 2001-2023 Sam Lantinga and contributors. zlib licence.

FreeType (font rendering, through SDL2_ttf)
  Copyright (C) 1996-2023 David Turner, Robert Wilhelm, Werner Lemberg and the FreeType project.
  FreeType License or GNU General Public License 2.

HarfBuzz (text shaping, through SDL2_ttf)
  Copyright (C) the HarfBuzz authors. MIT licence.

Fontconfig (finding the notices' font)
  Copyright (C) 2000-2007 Keith Packard, 2005 Patrick Lam, 2009 Roozbeh Pournader, 2008-2009 Red Hat, Inc. and
  others. MIT-style licence.

zlib (PNG compression)
  Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler. zlib licence.

ALSA library (libasound)
  Copyright (C) the ALSA project contributors. GNU Lesser General Public License 2.1 or later.

LZ4 frame library (liblz4)
  Copyright (C) 2011-2020 Yann Collet. BSD 2-clause licence.

libarchive
  Copyright (C) 2003-2018 Tim Kientzle and contributors. BSD 2-clause licence.

libpng
  Copyright (C) 1995-2022 The PNG Reference Library Authors. PNG Reference Library licence version 2.

D-Bus library (libdbus-1)
  Copyright (C) the D-Bus authors. Academic Free License 2.1 or GNU General Public License 2 or later.

concurrentqueue (moodycamel::ConcurrentQueue)
  Copyright (C) 2013-2020 Cameron Desrochers. Simplified BSD licence.

AdPlug OPL emulation (libadplug)
  Copyright (C) the AdPlug authors. GNU Lesser General Public License 2.1 or later.

libudev
  Copyright (C) the systemd authors. GNU Lesser General Public License 2.1 or later.

Xlib, XCB and Mesa (libX11, libxcb, libGL)
  Copyright (C) The X.Org Foundation and the Mesa authors. MIT licence.

Misc-fixed bitmap fonts (the console font ROM)
  Public domain.

Flite speech synthesiser and its voices slt, rms and awb (the voice packs' spoken lines were made with them)
  Copyright (C) 1999-2001 Language Technologies Institute, Carnegie Mellon University. Flite licence (BSD-style).

DejaVu fonts (DejaVu Sans, host notices)
  Copyright (C) 2003 Bitstream, Inc. (Bitstream Vera); DejaVu changes are in the public domain.
  Bitstream Vera Fonts licence.
)";
}

std::optional<std::string> write_licence_notice(const std::filesystem::path& user_directory) {
  // Returns whatever save_user_file returns for this write.
  return save_user_file(user_directory, kLicenceNoticeFile, licence_notice_text());
}

bool licence_notice_in_place(const std::filesystem::path& user_directory) {
  const std::string_view text = licence_notice_text();
  // Not through a link, and never waiting on a pipe that stands in the file's place.
  const std::filesystem::path path = user_directory / kLicenceNoticeFile;
  // O_NOFOLLOW makes the open fail when the last path part is a symbolic link, O_NONBLOCK keeps
  // opening a FIFO from blocking, and O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A missing or unopenable file is simply not in place.
  if (fd < 0) return false;
  struct stat st {};
  // Only a regular file of exactly the text's size is read; anything else fails without a read.
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == text.size();
  std::string held(text.size() + 1, '\0');  // one byte more shows a file that grew since
  size_t got = 0;
  // Reads until the buffer is full, end of file or an error; a read cut short by a signal is
  // retried.
  while (same && got < held.size()) {
    const ssize_t n = ::read(fd, held.data() + got, held.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that grew after fstat fills the extra byte, so got exceeds the text's size and the
  // answer is false; one that shrank leaves got short.
  return same && got == text.size() && std::string_view(held.data(), got) == text;
}

}  // namespace quarn
