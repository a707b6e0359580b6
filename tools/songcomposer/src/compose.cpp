// Score reading and pattern building. Every mistake in a score is reported with its line, so a song that
// does not add up never reaches the cartridge.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>

#include "songcomposer/composer.h"
#include "textwords/words.h"

namespace songcomposer {
namespace {

using textwords::words_of;

// A grid is stored row-major: cell (row, channel) sits at row * kChannels + channel.
constexpr int kChannels = 4;
// The tracker pans channels left, right, right, left: bass and harmony on the left, melody and drums on the
// right, so each side has low and high sounds.
constexpr int kBassChannel = 0;
// Channel indices follow the panning above.
constexpr int kLeadChannel = 1;
constexpr int kDrumChannel = 2;
constexpr int kFourthChannel = 3;
// Every pattern has 64 rows, even for a shorter section; a pattern break ends the short ones.
constexpr int kRows = 64;
// A row is a sixteenth note, so a bar is 16 rows. A chord word covers one bar, and a colon splits
// it at row 8.
constexpr int kStepsPerBar = 16;

// Thrown only by fail, and caught only in compose, which turns it into the result's error text.
struct ScoreError {
  std::string text;
};

[[noreturn]] void fail(int line, const std::string& why) { throw ScoreError{"line " + std::to_string(line) + ": " + why}; }

// Digits only: no sign and no decimal point. Five digits at most keeps v below 100000, well inside
// int. out is written only on success, so a failed parse leaves a default such as tempo_
// untouched.
bool whole_number(const std::string& s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 5) return false;
  int v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// strtod must consume the whole word, so "1.5x" is refused.
bool number(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

// Exactly two hex digits, e.g. "4A" gives 74; anything else gives -1.
int hex_byte(const std::string& s) {
  if (s.size() != 2 || !std::isxdigit(static_cast<unsigned char>(s[0])) || !std::isxdigit(static_cast<unsigned char>(s[1])))
    return -1;
  return static_cast<int>(std::strtol(s.c_str(), nullptr, 16));
}

// Pitch class of a note letter with its accidental; consumes them from the text.
std::optional<int> pitch_class(std::string_view& s) {
  // Semitones above C for the letters A to G. Only capital letters are notes.
  static constexpr int kLetter[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  if (s.empty() || s[0] < 'A' || s[0] > 'G') return std::nullopt;
  int pc = kLetter[s[0] - 'A'];
  s.remove_prefix(1);
  // Only '#' and a lowercase 'b' count as accidentals. Adding 12 before the modulo keeps "Cb" at
  // (-1 + 12) % 12 = 11.
  if (!s.empty() && (s[0] == '#' || s[0] == 'b')) {
    pc += s[0] == '#' ? 1 : -1;
    s.remove_prefix(1);
  }
  return (pc + 12) % 12;
}

// "C#5" -> MIDI note 73.
std::optional<int> parse_note(std::string_view s) {
  const std::optional<int> pc = pitch_class(s);
  // After the letter and accidental, exactly one digit must remain.
  if (!pc || s.size() != 1 || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  // The octave numbering puts C4 at 60, so C#5 is 12 * 6 + 1 = 73. Whether the instrument can play
  // the note is decided later by period_for.
  return 12 * (s[0] - '0' + 1) + *pc;
}

struct Chord {
  int root = 0;  // pitch class
  int third = 4, fifth = 7, seventh = 10;
  // The high nibble holds the first step and the low nibble the second, as the tracker's 0xy
  // arpeggio effect reads them: 0x47 alternates 4 and 7 semitones above the root.
  uint8_t arpeggio = 0x47;  // the two steps above the root that the arpeggio effect alternates with it
};

std::optional<Chord> parse_chord(std::string_view s) {
  const std::optional<int> pc = pitch_class(s);
  if (!pc) return std::nullopt;
  struct Quality {
    std::string_view name;
    int third, fifth, seventh;
    uint8_t arpeggio;
  };
  // The text after the root must match a quality name exactly: "Am7" is root 9 with m7, and an
  // empty name is a major chord. The "5" chord uses the octave (12) as its seventh and in its
  // arpeggio, 0x7C.
  static constexpr Quality kQualities[] = {
      {"", 4, 7, 10, 0x47},     {"m", 3, 7, 10, 0x37},    {"7", 4, 7, 10, 0x4A},   {"m7", 3, 7, 10, 0x3A},
      {"maj7", 4, 7, 11, 0x4B}, {"sus4", 5, 7, 10, 0x57}, {"sus2", 2, 7, 10, 0x27}, {"dim", 3, 6, 9, 0x36},
      {"aug", 4, 8, 10, 0x48},  {"5", 7, 7, 12, 0x7C},
  };
  for (const Quality& q : kQualities) {
    if (q.name == s) return Chord{*pc, q.third, q.fifth, q.seventh, q.arpeggio};
  }
  return std::nullopt;
}

struct Line {
  std::vector<std::string> words;  // without the keyword
  int line = 0;
};

struct Section {
  std::string name;
  int rows = kRows;
  int line = 0;
  // Keyed by part keyword, so a second line with the same keyword replaces the first.
  std::map<std::string, Line> parts;  // chords, lead, bass, drums, ch4
};

// length counts rows; note -1 marks a rest.
struct NoteEvent {
  int row = 0;
  int length = 1;
  int note = -1;  // MIDI note, -1 for a rest
};

class Composer {
 public:
  // Any error in either step leaves through a ScoreError thrown by fail.
  modwriter::Module run(std::string_view text) {
    parse(text);
    return build();
  }

 private:
  std::string title_;
  // 125 and 6 are the tracker's start values; build only writes an F effect when the score changes
  // them.
  int tempo_ = 125, speed_ = 6;
  // The line of the last tempo or speed word, used when row 0 has no room for them.
  int tempo_line_ = 0;
  std::vector<Instrument> instruments_;
  std::map<char, std::string> drumkit_;
  std::map<std::string, std::string> grooves_;
  std::vector<Section> sections_;
  std::vector<std::string> order_;
  int order_line_ = 0;

  // ---- reading ------------------------------------------------------------------------------------

  void parse(std::string_view text) {
    int line_no = 0;
    Section* current = nullptr;
    while (!text.empty()) {
      // Every line counts, blank ones too, so the numbers in messages match the score file.
      ++line_no;
      const std::string_view line = textwords::take_line(text);
      std::vector<std::string> w = words_of(line);
      if (w.empty()) continue;
      const std::string key = w[0];
      w.erase(w.begin());
      if (key == "title") {
        std::string t;
        // Title words are joined with single spaces, so extra spacing collapses before the
        // 20-character check.
        for (const std::string& s : w) t += (t.empty() ? "" : " ") + s;
        if (t.empty() || t.size() > 20) fail(line_no, "a title has 1 to 20 characters");
        title_ = t;
      } else if (key == "tempo") {
        if (w.size() != 1 || !whole_number(w[0], 32, 255, tempo_)) fail(line_no, "tempo is 32 to 255");
        tempo_line_ = line_no;
      } else if (key == "speed") {
        if (w.size() != 1 || !whole_number(w[0], 1, 31, speed_)) fail(line_no, "speed is 1 to 31 ticks a row");
        tempo_line_ = line_no;
      } else if (key == "inst") {
        read_instrument(w, line_no);
      } else if (key == "drumkit") {
        for (const std::string& pair : w) {
          // The instrument must already be defined above this line, because the lookup uses only
          // the instruments read so far. A letter given twice keeps its last instrument.
          if (pair.size() < 3 || pair[1] != '=' || !instrument(pair.substr(2)))
            fail(line_no, "drumkit entries are LETTER=instrument");
          drumkit_[pair[0]] = pair.substr(2);
        }
      } else if (key == "groove") {
        if (w.size() < 2) fail(line_no, "groove NAME STEPS");
        std::string steps;
        // Bar lines '|' are dropped and the words are joined: "R... | 5..." gives "R...5...". A
        // groove made only of bar lines ends up empty, and groove() refuses it when used.
        for (std::size_t i = 1; i < w.size(); ++i)
          for (char c : w[i])
            if (c != '|') steps.push_back(c);
        grooves_[w[0]] = steps;
      } else if (key == "section") {
        if (w.empty() || w.size() > 2) fail(line_no, "section NAME [rows=N]");
        // Checked before the push, so a duplicate name is caught here.
        if (find_section(w[0])) fail(line_no, "section " + w[0] + " is written twice");
        Section s;
        s.name = w[0];
        s.line = line_no;
        // rfind with position 0 only tests the "rows=" prefix.
        if (w.size() == 2 && (w[1].rfind("rows=", 0) != 0 || !whole_number(w[1].substr(5), 1, 64, s.rows)))
          fail(line_no, "rows=N with N from 1 to 64");
        sections_.push_back(std::move(s));
        // current is reset after every push, because growing sections_ can move its elements.
        current = &sections_.back();
      } else if (key == "like") {
        if (!current || w.size() != 1) fail(line_no, "\"like NAME\" belongs inside a section");
        const Section* base = find_section(w[0]);
        if (!base || base == current) fail(line_no, "no earlier section " + (w.empty() ? "" : w[0]));
        // Copies the earlier section's parts as they stand at this point. Parts written after
        // "like" override them, and parts written before it are replaced wherever the base has the
        // same part.
        for (const auto& [k, v] : base->parts) current->parts[k] = v;
      } else if (key == "chords" || key == "lead" || key == "bass" || key == "drums" || key == "ch4") {
        if (!current) fail(line_no, key + " belongs inside a section");
        if (w.empty()) fail(line_no, key + " needs its notes, or - for silence");
        current->parts[key] = Line{w, line_no};
      } else if (key == "order") {
        // Order lines add up across the score. Errors about the order report the last order line.
        order_.insert(order_.end(), w.begin(), w.end());
        order_line_ = line_no;
      } else {
        fail(line_no, "unknown word " + key);
      }
    }
    // A missing title or order is reported at the last line of the score.
    if (title_.empty()) fail(line_no, "the score has no title");
    if (order_.empty()) fail(line_no, "the score has no order");
  }

  void read_instrument(const std::vector<std::string>& w, int line_no) {
    if (w.size() < 2) fail(line_no, "inst NAME KIND [key=value...]");
    Instrument in;
    in.name = w[0];
    in.kind = w[1];
    in.line = line_no;
    for (char c : in.name)
      if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
        fail(line_no, "instrument names use a-z, 0-9 and _ only");
    if (in.name.empty() || in.name.size() > 22) fail(line_no, "instrument names have 1 to 22 characters");
    // The duplicate check runs before the push, so it compares only against earlier instruments.
    if (instrument(in.name)) fail(line_no, "instrument " + in.name + " is defined twice");
    static const std::set<std::string> kTonal = {"pulse", "saw", "tri", "sine", "pluck"};
    static const std::set<std::string> kDrums = {"kick", "snare", "hat", "openhat", "crash", "tom"};
    const bool tonal = kTonal.count(in.kind) != 0;
    if (!tonal && !kDrums.count(in.kind)) fail(line_no, "unknown instrument kind " + in.kind);
    static const std::set<std::string> kTonalKeys = {"vol", "amp", "cycle", "duty", "pwm", "cycles",
                                                     "vib", "vibdelay", "decay", "fade", "wave"};
    static const std::set<std::string> kDrumKeys = {"vol", "amp", "tone"};
    for (std::size_t i = 2; i < w.size(); ++i) {
      const std::size_t eq = w[i].find('=');
      if (eq == std::string::npos) fail(line_no, "expected key=value, found " + w[i]);
      const std::string k = w[i].substr(0, eq), v = w[i].substr(eq + 1);
      if (!(tonal ? kTonalKeys : kDrumKeys).count(k)) fail(line_no, "unknown setting " + k + " for " + in.kind);
      double d = 0;
      int n = 0;
      bool good = true;
      // vib takes two hex digits, wave takes one of three names, and cycle must be a power of two
      // from 16 to 128 (48 & 47 = 32, so 48 is refused). decay is 0 to 15, vol 0 to 64, and
      // cycles, vibdelay and fade 1 to 512. Any other key takes a decimal from 0 to 4.
      if (k == "vib") good = hex_byte(v) >= 0;
      else if (k == "wave") good = v == "saw" || v == "pulse" || v == "tri";
      else if (k == "cycle") good = whole_number(v, 16, 128, n) && (n & (n - 1)) == 0;
      else if (k == "decay") good = whole_number(v, 0, 15, n);
      else if (k == "vol") good = whole_number(v, 0, 64, n);
      else if (k == "cycles" || k == "vibdelay" || k == "fade") good = whole_number(v, 1, 512, n);
      else good = number(v, d) && d >= 0 && d <= 4;
      if (!good) fail(line_no, "bad value " + v + " for " + k);
      // Values are kept as text; place and synthesise parse them again, relying on the checks
      // above.
      in.params[k] = v;
    }
    instruments_.push_back(std::move(in));
    // The 32nd instrument is refused after its push, but fail throws, so no module is built with
    // it.
    if (instruments_.size() > 31) fail(line_no, "a module holds at most 31 instruments");
  }

  const Instrument* instrument(const std::string& name) const {
    for (const Instrument& i : instruments_)
      if (i.name == name) return &i;
    return nullptr;
  }
  // Numbers are 1-based in definition order, matching the order build pushes samples, since 0 in a
  // cell means no sample. Unknown names give 0.
  int sample_number(const std::string& name) const {
    for (std::size_t i = 0; i < instruments_.size(); ++i)
      if (instruments_[i].name == name) return static_cast<int>(i) + 1;
    return 0;
  }
  const Section* find_section(const std::string& name) const {
    for (const Section& s : sections_)
      if (s.name == name) return &s;
    return nullptr;
  }
  // Unknown and empty grooves are both refused, so callers can index by row % size.
  const std::string& groove(const std::string& name, int line) const {
    const auto it = grooves_.find(name);
    if (it == grooves_.end() || it->second.empty()) fail(line, "no groove " + name);
    return it->second;
  }

  // Splits "key=value" options off a part's words; the rest are its notes.
  static std::map<std::string, std::string> options(std::vector<std::string>& words) {
    std::map<std::string, std::string> opts;
    std::vector<std::string> rest;
    for (const std::string& w : words) {
      const std::size_t eq = w.find('=');
      // Only a word with '=' after a lowercase first letter counts as an option. Note tokens start
      // with a capital or "r" and have no '=', so they stay notes.
      if (eq != std::string::npos && eq > 0 && std::islower(static_cast<unsigned char>(w[0])))
        opts[w.substr(0, eq)] = w.substr(eq + 1);
      else
        rest.push_back(w);
    }
    words = rest;
    return opts;
  }

  // Without inst=, the instrument named by the fallback ("lead", "bass" or "arp") is used, and it
  // must exist.
  const Instrument& option_instrument(const std::map<std::string, std::string>& opts, const char* fallback,
                                      int line) const {
    const auto it = opts.find("inst");
    const std::string name = it == opts.end() ? fallback : it->second;
    const Instrument* in = instrument(name);
    if (!in) fail(line, "no instrument " + name);
    return *in;
  }

  static int option_number(const std::map<std::string, std::string>& opts, const char* key, int fallback, int lo,
                           int hi, int line) {
    const auto it = opts.find(key);
    if (it == opts.end()) return fallback;
    int v = 0;
    if (!whole_number(it->second, lo, hi, v))
      fail(line, std::string(key) + " is " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
  }

  // ---- building -----------------------------------------------------------------------------------

  using Grid = std::vector<modwriter::Cell>;  // kRows x kChannels

  // Callers stay within kRows rows, as every grid is kRows * kChannels cells.
  static modwriter::Cell& cell(Grid& g, int row, int channel) { return g[row * kChannels + channel]; }

  std::vector<Chord> chords_by_row(const Section& s) const {
    const auto it = s.parts.find("chords");
    if (it == s.parts.end()) return {};
    std::vector<Chord> bars_first, bars_second;
    for (const std::string& token : it->second.words) {
      const std::size_t colon = token.find(':');
      const std::optional<Chord> a = parse_chord(token.substr(0, colon));
      // "C:G" plays C for the first half of the bar and G for the second; a single chord fills the
      // whole bar.
      const std::optional<Chord> b = colon == std::string::npos ? a : parse_chord(token.substr(colon + 1));
      if (!a || !b) fail(it->second.line, "unknown chord " + token);
      bars_first.push_back(*a);
      bars_second.push_back(*b);
    }
    std::vector<Chord> rows(s.rows);
    for (int r = 0; r < s.rows; ++r) {
      // Chords repeat when the section outlasts them. Two chords over 64 rows play bars 0, 1, 0,
      // 1.
      const std::size_t bar = static_cast<std::size_t>(r / kStepsPerBar) % bars_first.size();
      rows[r] = (r % kStepsPerBar) < kStepsPerBar / 2 ? bars_first[bar] : bars_second[bar];
    }
    return rows;
  }

  // Bar lines "|" are ignored, and each token is NOTE/ROWS, with "r" for a rest. With 16 rows,
  // "C4/8 r/4 E4/4" gives events at rows 0, 8 and 12. The lengths must add up to exactly the
  // section's rows.
  static std::vector<NoteEvent> written_notes(const std::vector<std::string>& words, int rows, int line) {
    std::vector<NoteEvent> events;
    int row = 0;
    for (const std::string& token : words) {
      if (token == "|") continue;
      const std::size_t slash = token.find('/');
      int length = 0;
      if (slash == std::string::npos || !whole_number(token.substr(slash + 1), 1, 64, length))
        fail(line, "notes are written NOTE/ROWS, found " + token);
      const std::string name = token.substr(0, slash);
      NoteEvent e{row, length, -1};
      if (name != "r") {
        const std::optional<int> n = parse_note(name);
        if (!n) fail(line, "unknown note " + name);
        e.note = *n;
      }
      events.push_back(e);
      row += length;
    }
    if (row != rows) fail(line, "the notes fill " + std::to_string(row) + " rows, the section has " + std::to_string(rows));
    return events;
  }

  // Notes onto a channel: the note row carries the period and sample; held rows carry the instrument's
  // vibrato and decay; a rest silences the channel with volume 0.
  void place(Grid& g, int channel, const Instrument& in, const std::vector<NoteEvent>& events, int rows,
             int line) const {
    const int sample = sample_number(in.name);
    const auto p = in.params;
    const int vib = p.count("vib") ? hex_byte(p.at("vib")) : 0;
    // Defaults are a vibrato delay of 2 held rows, no decay, and a fade on every held row.
    const int vib_delay = p.count("vibdelay") ? std::atoi(p.at("vibdelay").c_str()) : 2;
    const int decay = p.count("decay") ? std::atoi(p.at("decay").c_str()) : 0;
    const int fade = p.count("fade") ? std::atoi(p.at("fade").c_str()) : 1;  // held rows per volume step
    for (const NoteEvent& e : events) {
      if (e.row >= rows) continue;
      modwriter::Cell& c = cell(g, e.row, channel);
      // A rest writes volume 0 (C00) on its row, silencing whatever the channel still plays.
      if (e.note < 0) {
        c.effect = 0xC;
        c.param = 0;
        continue;
      }
      c.period = period_for(in, e.note);
      // The range in the message spans three octaves, from one below the base note to two above
      // it.
      if (c.period == 0)
        fail(line, "note " + std::to_string(e.note) + " is outside the range of " + in.name + " (MIDI " +
                       std::to_string(base_note(in) - 12) + " to " + std::to_string(base_note(in) + 23) + ")");
      c.sample = static_cast<uint8_t>(sample);
      // k counts rows since the note began, and held rows past the section's end are dropped.
      for (int k = 1; k < e.length && e.row + k < rows; ++k) {
        modwriter::Cell& held = cell(g, e.row + k, channel);
        // The note fades on every fade-th held row. With decay 3 and fade 2, rows k = 2, 4 and 6
        // slide the volume down by 3.
        const bool fading = decay && k % fade == 0;
        // The vibrato starts at the delay row with its own byte. After that, 4 00 keeps it going,
        // or 6 continues it while also sliding the volume on fading rows. A fading row before the
        // delay gets a plain volume slide, A.
        if (vib && k == vib_delay) {
          held.effect = 0x4;
          held.param = static_cast<uint8_t>(vib);
        } else if (vib && k > vib_delay) {
          held.effect = fading ? 0x6 : 0x4;  // 4 with 00 keeps the vibrato going
          held.param = static_cast<uint8_t>(fading ? decay : 0);
        } else if (fading) {
          held.effect = 0xA;
          held.param = static_cast<uint8_t>(decay);
        }
      }
    }
  }

  // Fills lead_events and lead_inst for an echo in ch4. With no lead, or "-", they stay empty and
  // null.
  void lead(Grid& g, const Section& s, std::vector<NoteEvent>& lead_events, const Instrument*& lead_inst) const {
    const auto it = s.parts.find("lead");
    if (it == s.parts.end() || it->second.words == std::vector<std::string>{"-"}) return;
    std::vector<std::string> words = it->second.words;
    const auto opts = options(words);
    lead_inst = &option_instrument(opts, "lead", it->second.line);
    lead_events = written_notes(words, s.rows, it->second.line);
    place(g, kLeadChannel, *lead_inst, lead_events, s.rows, it->second.line);
  }

  void bass(Grid& g, const Section& s, const std::vector<Chord>& chords) const {
    const auto it = s.parts.find("bass");
    if (it == s.parts.end() || it->second.words == std::vector<std::string>{"-"}) return;
    std::vector<std::string> words = it->second.words;
    const int line = it->second.line;
    const auto opts = options(words);
    const Instrument& in = option_instrument(opts, "bass", line);
    const int octave = option_number(opts, "oct", 2, 0, 8, line);
    if (words.size() != 1) fail(line, "bass GROOVE [inst=NAME] [oct=N]");
    if (chords.empty()) fail(line, "a bass groove needs the section's chords");
    const std::string& steps = groove(words[0], line);
    std::vector<NoteEvent> events;
    for (int r = 0; r < s.rows; ++r) {
      // The groove repeats over the section, one character per row.
      const char step = steps[static_cast<std::size_t>(r) % steps.size()];
      if (step == '.') {
        // A '.' lengthens the last event, so place treats the row as held. A '.' before any event
        // leaves the row empty.
        if (!events.empty()) ++events.back().length;
        continue;
      }
      if (step == '-') {
        events.push_back({r, 1, -1});
        continue;
      }
      const Chord& c = chords[r];
      int interval = 0;
      switch (step) {
        case 'R': interval = 0; break;
        case '2': interval = 2; break;
        case '3': interval = c.third; break;
        case '4': interval = 5; break;
        case '5': interval = c.fifth; break;
        case '6': interval = 9; break;
        case '7': interval = c.seventh; break;
        case '8': interval = 12; break;
        case 'b': interval = 10; break;
        case 'L': interval = c.fifth - 12; break;  // the fifth below
        default: fail(line, std::string("bass steps are R 2 3 4 5 6 7 8 b L . -, found ") + step);
      }
      // With oct 2, root A (9) and step '5' on a major chord, the note is 36 + 9 + 7 = 52.
      events.push_back({r, 1, 12 * (octave + 1) + c.root + interval});
    }
    place(g, kBassChannel, in, events, s.rows, line);
  }

  // Each drum letter starts its kit sample at the fixed drum period, and '.' rows are left empty.
  // Drums never write a volume, so a hit plays until the sample ends or the next hit.
  void drums(Grid& g, const Section& s) const {
    const auto it = s.parts.find("drums");
    if (it == s.parts.end() || it->second.words == std::vector<std::string>{"-"}) return;
    if (it->second.words.size() != 1) fail(it->second.line, "drums GROOVE");
    const std::string& steps = groove(it->second.words[0], it->second.line);
    for (int r = 0; r < s.rows; ++r) {
      const char step = steps[static_cast<std::size_t>(r) % steps.size()];
      if (step == '.') continue;
      const auto kit = drumkit_.find(step);
      if (kit == drumkit_.end()) fail(it->second.line, std::string("no drum for the letter ") + step);
      modwriter::Cell& c = cell(g, r, kDrumChannel);
      c.period = kDrumPeriod;
      c.sample = static_cast<uint8_t>(sample_number(kit->second));
    }
  }

  void fourth(Grid& g, const Section& s, const std::vector<Chord>& chords, const std::vector<NoteEvent>& lead_events,
              const Instrument* lead_inst) const {
    const auto it = s.parts.find("ch4");
    if (it == s.parts.end() || it->second.words == std::vector<std::string>{"-"}) return;
    std::vector<std::string> words = it->second.words;
    const int line = it->second.line;
    // parse refuses a part with no words, so front() always has a word.
    const std::string mode = words.front();
    words.erase(words.begin());
    const auto opts = options(words);
    if (mode == "notes") {
      const Instrument& in = option_instrument(opts, "lead", line);
      place(g, kFourthChannel, in, written_notes(words, s.rows, line), s.rows, line);
    } else if (mode == "echo") {
      if (!lead_inst) fail(line, "an echo needs a lead in the section");
      // The echo defaults to 3 rows behind the lead at volume 16.
      const int delay = option_number(opts, "delay", 3, 1, 32, line);
      const int volume = option_number(opts, "vol", 16, 0, 64, line);
      const int sample = sample_number(lead_inst->name);
      // Each lead event returns delay rows later on channel 4 with its own volume; lead rests
      // become volume 0. Echoes pushed past the section's end are dropped.
      for (const NoteEvent& e : lead_events) {
        const int row = e.row + delay;
        if (row >= s.rows) continue;
        modwriter::Cell& c = cell(g, row, kFourthChannel);
        c.effect = 0xC;
        c.param = static_cast<uint8_t>(e.note < 0 ? 0 : volume);
        if (e.note >= 0) {
          c.period = period_for(*lead_inst, e.note);
          c.sample = static_cast<uint8_t>(sample);
        }
      }
    } else if (mode == "arp") {
      // 'x' strikes the chord root with its arpeggio and '-' holds it, writing the arpeggio byte
      // again on every held row. '.' silences a sounding chord.
      const Instrument& in = option_instrument(opts, "arp", line);
      const int octave = option_number(opts, "oct", 4, 0, 8, line);
      if (words.size() != 1) fail(line, "ch4 arp GROOVE [inst=NAME] [oct=N]");
      if (chords.empty()) fail(line, "an arpeggio needs the section's chords");
      const std::string& steps = groove(words[0], line);
      const int sample = sample_number(in.name);
      bool sounding = false;
      uint8_t arp = 0;
      int root = -1;
      for (int r = 0; r < s.rows; ++r) {
        const char step = steps[static_cast<std::size_t>(r) % steps.size()];
        modwriter::Cell& c = cell(g, r, kFourthChannel);
        // A chord that changes under a held arpeggio is struck afresh.
        const bool chord_changed = sounding && (chords[r].root != root || chords[r].arpeggio != arp);
        if (step == 'x' || (step == '-' && chord_changed)) {
          root = chords[r].root;
          c.period = period_for(in, 12 * (octave + 1) + chords[r].root);
          if (c.period == 0) fail(line, "the arpeggio's octave is outside the range of " + in.name);
          c.sample = static_cast<uint8_t>(sample);
          arp = chords[r].arpeggio;
          c.effect = 0x0;
          c.param = arp;
          sounding = true;
        } else if (step == '-') {
          if (sounding) c.param = arp;
        } else if (step == '.') {
          if (sounding) {
            c.effect = 0xC;
            c.param = 0;
          }
          sounding = false;
        } else {
          fail(line, std::string("arpeggio steps are x - ., found ") + step);
        }
      }
    } else {
      fail(line, "ch4 is arp, echo, notes or -");
    }
  }

  // Puts an effect on the first channel of the row that has none; false when all four are taken.
  static bool free_effect(Grid& g, int row, uint8_t effect, uint8_t param) {
    // Channels are tried from 4 down to 1. A cell counts as free only when both its effect and its
    // parameter are 0, so arpeggio rows and C00 rests are taken.
    for (int ch : {3, 2, 1, 0}) {
      modwriter::Cell& c = cell(g, row, ch);
      if (c.effect == 0 && c.param == 0) {
        c.effect = effect;
        c.param = param;
        return true;
      }
    }
    return false;
  }

  // A part that is absent or "-" silences its channel from the section's first row, so nothing of the
  // section before it rings on.
  static void silence_unused(Grid& g, const Section& s) {
    // Written before any part, on row 0 only.
    static constexpr const char* kParts[kChannels] = {"bass", "lead", "drums", "ch4"};
    for (int ch = 0; ch < kChannels; ++ch) {
      const auto it = s.parts.find(kParts[ch]);
      if (it != s.parts.end() && it->second.words != std::vector<std::string>{"-"}) continue;
      modwriter::Cell& c = cell(g, 0, ch);
      c.effect = 0xC;
      c.param = 0;
    }
  }

  // The lead must be placed before the fourth channel, because an echo copies its events.
  Grid section_grid(const Section& s) const {
    Grid g(kRows * kChannels);
    silence_unused(g, s);
    const std::vector<Chord> chords = chords_by_row(s);
    std::vector<NoteEvent> lead_events;
    const Instrument* lead_inst = nullptr;
    lead(g, s, lead_events, lead_inst);
    bass(g, s, chords);
    drums(g, s);
    fourth(g, s, chords, lead_events, lead_inst);
    // A short section ends with a pattern break to the next order.
    if (s.rows < kRows && !free_effect(g, s.rows - 1, 0xD, 0))
      fail(s.line, "no channel is free for the pattern break on the section's last row");
    return g;
  }

  // Samples are pushed in definition order, matching sample_number. Each section becomes a pattern
  // the first time the order names it, and later mentions reuse it. Sections the order never names
  // are not built, so their parts are never checked. At most 100 patterns and 128 orders are
  // allowed.
  modwriter::Module build() const {
    modwriter::Module m;
    m.title = title_;
    m.restart = 0;
    for (const Instrument& in : instruments_) m.samples.push_back(synthesise(in));
    std::map<std::string, uint8_t> pattern_of;
    for (const std::string& name : order_) {
      const Section* s = find_section(name);
      if (!s) fail(order_line_, "no section " + name);
      if (!pattern_of.count(name)) {
        if (m.patterns.size() >= 100) fail(order_line_, "too many patterns");
        pattern_of[name] = static_cast<uint8_t>(m.patterns.size());
        m.patterns.push_back(section_grid(*s));
      }
      if (m.orders.size() >= 128) fail(order_line_, "at most 128 orders");
      m.orders.push_back(pattern_of[name]);
    }
    // Speed and tempo other than the tracker's start values go on the first row of the first pattern.
    Grid& first = m.patterns[m.orders[0]];
    // Speed and tempo share effect F: values below 32 set the speed and 32 and above set the
    // tempo, which is why parse keeps their ranges apart. Each one needs its own free channel on
    // row 0.
    if ((speed_ != 6 && !free_effect(first, 0, 0xF, static_cast<uint8_t>(speed_))) ||
        (tempo_ != 125 && !free_effect(first, 0, 0xF, static_cast<uint8_t>(tempo_))))
      fail(tempo_line_, "no channel is free on the first row for the speed and tempo");
    return m;
  }
};

}  // namespace

// A score error leaves the module default and puts "line N: ..." in error.
ComposeResult compose(std::string_view score_text) {
  ComposeResult result;
  try {
    result.module = Composer().run(score_text);
  } catch (const ScoreError& e) {
    result.error = e.text;
  }
  return result;
}

}  // namespace songcomposer
