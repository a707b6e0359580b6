// How clearly the voice packs speak and how loud the sound effects play against each other, judged by
// an independent listener: the pocketsphinx speech recogniser with its US English model, which has never
// heard our speakers. Every spoken line of every pool, as the game plays it (8-bit, at its playback rate),
// is given to the recogniser with the full list of the game's phrases as its grammar; a line counts as
// recognised when the recogniser picks the right phrase. The same is done with the speaker's clean render
// of each phrase (the synthesiser's own 16-bit samples, before the pack's processing): the figure a pack
// could reach. An open-vocabulary pass (the model's general language model, no list) counts the words
// heard right, a stricter ear.
//
// Per pack it also prints how much of each line is voiced (frames whose pitch is clear, among those that
// sound) and how many samples sit at full scale; per sound effect, its level as played: the loudest
// 100 ms of the slice (RMS, dB below full scale) scaled by the record's volume.
//
// Needs libpocketsphinx-dev and pocketsphinx-en-us (Debian); build with -DQUARN_BENCH=ON.
#include <benchmark/benchmark.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "samplesynth/samplesynth.h"

namespace {

namespace sd = szorbix::sound_data;

constexpr double kListenRate = 16000.0;

const std::string kModel = QUARN_SPHINX_MODEL;

// Lower case words, without the punctuation.
std::string words_of(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      out += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' && !out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Listener {
  ps_decoder_t* ps = nullptr;
  explicit Listener(const std::vector<std::string>& phrases) {
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (kModel + "/en-us").c_str(), "-dict",
                                   (kModel + "/cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
    ps = config ? ps_init(config) : nullptr;
    if (ps == nullptr) return;
    std::string grammar = "#JSGF V1.0;\ngrammar lines;\npublic <line> = ";
    for (size_t i = 0; i < phrases.size(); ++i) grammar += (i ? " | " : "") + phrases[i];
    grammar += ";\n";
    ps_set_jsgf_string(ps, "lines", grammar.c_str());
    ps_set_lm_file(ps, "open", (kModel + "/en-us.lm.bin").c_str());
  }
  ~Listener() {
    if (ps != nullptr) ps_free(ps);
  }
  // What the recogniser hears in the samples (at 16 kHz), with the phrase list or the open language model.
  std::string hear(const std::vector<double>& x, bool closed) {
    ps_set_search(ps, closed ? "lines" : "open");
    std::vector<int16_t> pcm(size_t(kListenRate * 0.3), 0);  // a little silence around the words
    for (double v : x) pcm.push_back(int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)));
    pcm.resize(pcm.size() + size_t(kListenRate * 0.3), 0);
    ps_start_utt(ps);
    ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE);
    ps_end_utt(ps);
    const char* hyp = ps_get_hyp(ps, nullptr);
    return hyp ? hyp : "";
  }
};

// Share of the sounding 30 ms frames whose pitch is clear (normalised autocorrelation >= 0.5 at some lag
// between 2.5 and 20 ms).
double voiced_share(const std::vector<double>& x, double rate) {
  const size_t frame = size_t(rate * 0.03), hop = size_t(rate * 0.01);
  const size_t lag_min = size_t(rate / 400.0), lag_max = size_t(rate / 50.0);
  int sounding = 0, voiced = 0;
  for (size_t at = 0; at + frame + lag_max < x.size(); at += hop) {
    double e0 = 0.0;
    for (size_t i = 0; i < frame; ++i) e0 += x[at + i] * x[at + i];
    if (std::sqrt(e0 / double(frame)) < 0.03) continue;
    ++sounding;
    double best = 0.0;
    for (size_t lag = lag_min; lag <= lag_max; ++lag) {
      double r = 0.0, el = 0.0;
      for (size_t i = 0; i < frame; ++i) {
        r += x[at + i] * x[at + i + lag];
        el += x[at + i + lag] * x[at + i + lag];
      }
      if (el > 0.0) best = std::max(best, r / std::sqrt(e0 * el));
    }
    if (best >= 0.5) ++voiced;
  }
  return sounding ? double(voiced) / sounding : 0.0;
}

// The piece as the game plays it, in [-1, 1] at its playback rate, without the slot's silent tail.
std::vector<double> piece(const std::vector<int8_t>& pool, int clip) {
  const size_t at = size_t(sd::clip_offset(clip)), n = size_t(sd::kClipWords[clip]) * 2;
  size_t last = n;
  while (last > 0 && pool[at + last - 1] == 0) --last;
  std::vector<double> x(last);
  for (size_t i = 0; i < last; ++i) x[i] = pool[at + i] / 128.0;
  return x;
}

struct Sources {
  std::array<std::vector<int8_t>, sd::kBankCount> pools;
  std::vector<samplesynth::Voice> voices;
  std::map<int, std::string> text_of;  // spoken clip -> its words
  std::string error;
};

const Sources& sources() {
  static const Sources s = [] {
    Sources s;
    const std::string dir = QUARN_SOUND_SOURCES;
    s.error = samplesynth::build_pools(dir, s.pools);
    std::vector<samplesynth::SpokenText> lines;
    if (s.error.empty()) s.error = samplesynth::read_voices(dir + "/voices.txt", s.voices);
    if (s.error.empty()) s.error = samplesynth::read_lines(dir + "/voice_lines.txt", lines);
    for (const auto& l : lines) {
      for (int c = sd::kFirstSpokenClip; c < sd::kClipCount; ++c) {
        if (l.clip == sd::kClipNames[c]) s.text_of[c] = l.text;
      }
    }
    return s;
  }();
  return s;
}

void BM_VoicePack(benchmark::State& state) {
  const Sources& src = sources();
  if (!src.error.empty()) {
    state.SkipWithError(src.error.c_str());
    return;
  }
  const int bank = int(state.range(0));
  const samplesynth::Voice* voice = nullptr;
  for (const auto& v : src.voices) {
    if (v.bank == bank) voice = &v;
  }
  std::vector<std::string> phrases;
  for (const auto& [clip, text] : src.text_of) phrases.push_back(words_of(text));
  Listener listener(phrases);
  if (listener.ps == nullptr || voice == nullptr) {
    state.SkipWithError("no recogniser (pocketsphinx-en-us) or no voice");
    return;
  }
  const double play_rate = double(sd::kPaulaClock) / sd::kNaturalPeriod;
  int heard = 0, heard_clean = 0, words = 0, words_right = 0, worst_full_scale = 0;
  double voiced_sum = 0.0, voiced_min = 1.0, clean_voiced_sum = 0.0;
  for (auto _ : state) {
    std::printf("\n%s (%s): line, recognised as played / clean render, open-vocabulary hearing, voiced share, "
                "full-scale samples\n",
                voice->name.c_str(), voice->speaker.c_str());
    for (const auto& [clip, text] : src.text_of) {
      const std::string want = words_of(text);
      const std::vector<double> played = piece(src.pools[size_t(bank)], clip);
      const std::vector<double> listened = samplesynth::resample(played, play_rate, kListenRate);
      std::vector<double> raw;
      double raw_rate = 0.0;
      if (!samplesynth::speak_raw(*voice, text, raw, raw_rate).empty()) continue;
      const std::string got = listener.hear(listened, true);
      const std::string got_clean = listener.hear(samplesynth::resample(raw, raw_rate, kListenRate), true);
      const std::string open = listener.hear(listened, false);
      int right = 0;
      const std::vector<std::string> open_words = split(open);
      for (const std::string& w : split(want)) {
        ++words;
        if (std::find(open_words.begin(), open_words.end(), w) != open_words.end()) ++right;
      }
      words_right += right;
      heard += got == want;
      heard_clean += got_clean == want;
      const double v = voiced_share(played, play_rate);
      voiced_sum += v;
      voiced_min = std::min(voiced_min, v);
      clean_voiced_sum += voiced_share(raw, raw_rate);
      int full = 0;
      for (double s : played) full += std::abs(s) >= 127.0 / 128.0;
      worst_full_scale = std::max(worst_full_scale, full);
      std::printf("  %-18s %-3s / %-3s  %-24s %3.0f%%  %d\n", want.c_str(), got == want ? "yes" : "NO",
                  got_clean == want ? "yes" : "NO", ("\"" + open + "\"").c_str(), 100.0 * v, full);
    }
  }
  const double n = double(src.text_of.size());
  std::printf("%s: %d of %d lines recognised as played (clean renders %d), %d of %d words heard without the "
              "list, voiced %.0f%% on average (lowest %.0f%%, clean renders %.0f%%), at most %d full-scale "
              "samples in a line\n",
              voice->name.c_str(), heard, int(n), heard_clean, words_right, words, 100.0 * voiced_sum / n,
              100.0 * voiced_min, 100.0 * clean_voiced_sum / n, worst_full_scale);
  state.counters["recognised"] = heard;
  state.counters["recognised_clean"] = heard_clean;
  state.counters["lines"] = n;
  state.counters["words_heard"] = words_right;
  state.counters["words"] = words;
  state.counters["voiced_pct"] = 100.0 * voiced_sum / n;
  state.counters["voiced_min_pct"] = 100.0 * voiced_min;
  state.counters["full_scale_max"] = worst_full_scale;
}
BENCHMARK(BM_VoicePack)->DenseRange(0, sd::kBankCount - 1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_EffectLevels(benchmark::State& state) {
  const Sources& src = sources();
  if (!src.error.empty()) {
    state.SkipWithError(src.error.c_str());
    return;
  }
  struct Named {
    const char* counter;
    int id;
  };
  // The dings the player hears most and what they must not drown.
  constexpr Named kWatched[] = {{"coin_db", 65},        {"points_db", 47},       {"points_bonus_db", 16},
                                {"storm_points_db", 44}, {"kaching_db", 42},     {"reward_db", 10},
                                {"bonus_chime_db", 108}, {"big_explosion_db", 21}, {"explosion_db", 0},
                                {"shot_db", 1}};
  for (auto _ : state) {
    std::printf("\nSound effects as played (loudest 100 ms, dB full scale):\n");
    for (int id = 0; id < sd::kSoundCount; ++id) {
      const sd::SoundRecord& r = sd::kSounds[size_t(id)];
      if (!r.present || r.source == 0 || sd::kChain[size_t(id)].bit != sd::kNoBit) continue;
      int clip = 0;
      while (clip < sd::kClipCount && sd::clip_offset(clip) != r.offset) ++clip;
      std::printf("  %3d %-16s volume %2d  %6.1f dB\n", id, clip < sd::kClipCount ? sd::kClipNames[clip] : "?",
                  r.volume, samplesynth::played_level_db(src.pools[0], r));
    }
  }
  for (const Named& n : kWatched) state.counters[n.counter] = samplesynth::played_level_db(src.pools[0], sd::kSounds[size_t(n.id)]);
}
BENCHMARK(BM_EffectLevels)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
