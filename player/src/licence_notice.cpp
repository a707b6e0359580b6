#include "licence_notice.h"

#include "platform/save_file.h"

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
  return platform::save_file_whole(user_directory / kLicenceNoticeFile, licence_notice_text());
}

}  // namespace quarn
