#include "licence_notice.h"

#include "platform/save_file.h"

namespace quarn {

std::string_view licence_notice_text() {
  return R"(Sorvan Zorbix - third-party licences

The player uses the following libraries and data. Each remains under its own licence; the full licence texts
are installed by the distribution with each library (see /usr/share/doc/<package>/copyright).

SDL2 - Simple DirectMedia Layer
  Copyright (C) 1997-2023 Sam Lantinga and contributors. zlib licence.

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
)";
}

std::optional<std::string> write_licence_notice(const std::filesystem::path& user_directory) {
  return save_file_whole(user_directory / kLicenceNoticeFile, licence_notice_text());
}

}  // namespace quarn
