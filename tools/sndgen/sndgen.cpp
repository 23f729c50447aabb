// Sound descriptions to WAV bytes. Every number is computed in double
// precision in a fixed order, with our own random numbers, so a description
// renders to the same bytes on every run.
#include "sndgen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace sndgen {
namespace {
constexpr double kPi = 3.14159265358979323846;

// --- parsing ----------------------------------------------------------------

const std::map<std::string, std::set<std::string>>& AllowedKeys() {
  static const std::set<std::string> common = {"at", "len", "amp", "attack", "decay", "release", "tremolo", "tdepth",
                                               "pan"};
  // Built once on first use. The layer helper merges the shared timing and envelope keys into
  // every layer kind, while the entries below it get only the keys they list. ParseDescription
  // looks kinds up with at(), which throws for a missing entry, so a new kind needs a row here as
  // well as in IsLayer or IsEffect.
  static const std::map<std::string, std::set<std::string>> keys = [] {
    std::map<std::string, std::set<std::string>> k;
    auto layer = [&](const char* name, std::set<std::string> own) {
      own.insert(common.begin(), common.end());
      k[name] = own;
    };
    layer("tone", {"freq", "to", "vibrato", "depth", "wave"});
    layer("noise", {"lowpass", "highpass", "seed"});
    layer("ticks", {"rate", "jitter", "click", "lowpass", "highpass", "seed"});
    layer("notes", {"step", "octave", "seq", "wave"});
    layer("speech", {"syllables", "pitch", "formant", "syllable", "gap", "rough", "fall", "seed"});
    k["filter"] = {"lowpass", "highpass"};
    k["echo"] = {"delay", "feedback", "mix"};
    k["drive"] = {"amount"};
    k["hiss"] = {"amp", "seed"};
    k["sound"] = {"rate", "bits", "channels", "length", "gain"};
    k["line"] = {"syllables", "pitch", "speed", "fall", "seed"};
    k["voice"] = {"pitch", "formant", "rough", "radio", "rate", "bits", "gain"};
    return k;
  }();
  return keys;
}

// Decides whether a step joins a sound's layers. A kind added here also needs a renderer in Render
// and, if its length follows from its content, a case in LayerEnd.
bool IsLayer(const std::string& kind) {
  return kind == "tone" || kind == "noise" || kind == "ticks" || kind == "notes" || kind == "speech";
}
bool IsEffect(const std::string& kind) { return kind == "filter" || kind == "echo" || kind == "drive" || kind == "hiss"; }

// Multiply by 33 and add, wrapping at 32 bits: "a" gives 5381 * 33 + 97 = 177670. Default noise
// and speech seeds come from it, so a change here alters the output of sounds that set no seed.
// std::hash would not do, as its values differ between libraries.
uint32_t Hash(const std::string& text) {
  uint32_t h = 5381;
  for (unsigned char c : text) h = h * 33 + c;
  return h;
}

// Defaults live at each call and not in the Step, so a key read in two places, such as "at" in
// PlanSpeech and Render, needs the same fallback in both.
double Get(const Step& s, const char* key, double fallback) {
  auto it = s.values.find(key);
  return it == s.values.end() ? fallback : it->second;
}
bool Has(const Step& s, const char* key) { return s.values.count(key) != 0; }

struct LineDef {
  std::string name;
  Step values;
};

// --- random numbers and filters ---------------------------------------------

struct Random {
  uint32_t state;
  // An xorshift state of zero would stay zero for ever, so seed 0 is swapped for a fixed non-zero
  // value.
  explicit Random(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Drops the low 8 bits and divides the remaining 24 by 2^24. A double holds that exactly, and
  // the largest result is 16777215 / 16777216, just under 1.
  double Unit() { return double(Next() >> 8) / 16777216.0; }  // [0, 1)
  double Signed() { return Unit() * 2.0 - 1.0; }            // [-1, 1)
};

struct OnePole {
  double a = 1.0, y = 0.0;
  // A cutoff of zero or less leaves a at 1, so Low returns its input and High returns silence. The
  // renderers therefore test that the highpass key is present before they call High.
  OnePole(double cutoff, int rate) {
    if (cutoff > 0.0) a = 1.0 - std::exp(-2.0 * kPi * cutoff / rate);
  }
  double Low(double x) { return y += a * (x - y); }
  // High runs Low and so moves the same state y. One instance must serve as either a low-pass or a
  // high-pass, not both, which is why callers build two.
  double High(double x) { return x - Low(x); }
};

// Band-pass with 0 dB at its centre.
struct Resonator {
  double b0 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  bool on = false;
  Resonator(double centre, double bandwidth, int rate) {
    // A centre near or above half the sample rate can't be filtered properly, so the resonator
    // stays off and Run gives 0. At 8000 Hz the limit is 3600 Hz: the 3010 Hz formant scaled by
    // 1.2 is 3612 Hz and drops out.
    if (centre <= 0.0 || centre >= 0.45 * rate) return;
    const double w = 2.0 * kPi * centre / rate;
    const double alpha = std::sin(w) / (2.0 * (centre / bandwidth));
    const double a0 = 1.0 + alpha;
    b0 = alpha / a0;
    b2 = -alpha / a0;
    a1 = -2.0 * std::cos(w) / a0;
    a2 = (1.0 - alpha) / a0;
    on = true;
  }
  double Run(double x) {
    if (!on) return 0.0;
    const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
    // The older sample of each pair is moved first. In the other order x2 and y2 would receive the
    // new values and the filter would lose its two-sample memory.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

// Phase counts cycles, not radians, and only its fraction matters, so callers may let it grow
// without wrapping. A name other than the three tested gives a sine.
double Wave(const std::string& wave, double phase) {
  const double f = phase - std::floor(phase);
  if (wave == "square") return f < 0.5 ? 1.0 : -1.0;
  if (wave == "saw") return 2.0 * f - 1.0;
  if (wave == "triangle") return 1.0 - 4.0 * std::fabs(f - 0.5);
  return std::sin(2.0 * kPi * f);
}

// Attack, exponential decay, release and tremolo at time t of a span of length len.
double Envelope(const Step& s, double t, double len) {
  const double attack = Get(s, "attack", 0.0), decay = Get(s, "decay", 0.0), release = Get(s, "release", 0.0);
  // Each stage is skipped when its time is zero, which also avoids dividing by zero. With attack
  // 0.1 the level at t = 0.05 is 0.5, and the decay starts counting only once the attack is over.
  double e = (attack > 0.0 && t < attack) ? t / attack : 1.0;
  if (decay > 0.0 && t > attack) e *= std::exp(-(t - attack) / decay);
  // The clamp at zero matters because t can lie past len: a jittered tick may land just after its
  // layer's end and would otherwise come out with a negative level.
  if (release > 0.0 && t > len - release) e *= std::max(0.0, (len - t) / release);
  if (Has(s, "tremolo")) {
    const double depth = Get(s, "tdepth", 0.5);
    // The cosine starts at its top, so tremolo begins at full level and dips to 1 - depth: with
    // the default depth of 0.5 it swings between 1 and 0.5.
    e *= 1.0 - depth * (0.5 - 0.5 * std::cos(2.0 * kPi * Get(s, "tremolo", 0.0) * t));
  }
  return e;
}

// Turns a letter, an optional accidental and an octave into a MIDI note number, where C4 is 60 and
// A4 is 69. "Bb3" gives 11 - 1 + 12 * 4 = 58. The returned 0 is also a real note (C-1), so callers
// must look at ok.
int NoteNumber(const std::string& token, bool* ok) {
  static const int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  *ok = false;
  if (token.size() < 2 || token[0] < 'A' || token[0] > 'G') return 0;
  int note = kSteps[token[0] - 'A'];
  size_t i = 1;
  if (token[i] == '#') note += 1, ++i;
  else if (token[i] == 'b') note -= 1, ++i;
  if (i >= token.size()) return 0;
  char* end = nullptr;
  const long octave = std::strtol(token.c_str() + i, &end, 10);
  // Characters left after the octave make the token bad, so "C4x" is refused rather than read as
  // C4.
  if (*end) return 0;
  *ok = true;
  return int(12 * (octave + 1) + note);
}

struct Note {
  double start;
  double length;
  double freq;
};

// The notes of a sequence: "C4,-,E4:2" is C4 for one step, a rest, E4 for two.
bool ParseNotes(const Step& s, std::vector<Note>& notes, std::string& error) {
  // For notes, "len" is the sounding time of one step and not of the layer. Left out, it equals
  // the step, so notes run up to each other; a shorter value leaves gaps and a longer one makes
  // them overlap.
  const double step = Get(s, "step", 0.25), len = Get(s, "len", step), octave = Get(s, "octave", 0.0);
  double at = Get(s, "at", 0.0);
  std::stringstream in(s.seq);
  std::string token;
  while (std::getline(in, token, ',')) {
    int steps = 1;
    const size_t colon = token.find(':');
    if (colon != std::string::npos) {
      // atoi gives 0 for text that is no number, so the test below catches "C4:x" as well as zero
      // and negative counts.
      steps = std::atoi(token.c_str() + colon + 1);
      token.resize(colon);
      if (steps < 1) {
        error = "bad note length in '" + token + "'";
        return false;
      }
    }
    if (token != "-") {
      bool ok = false;
      const int number = NoteNumber(token, &ok);
      if (!ok) {
        error = "bad note '" + token + "'";
        return false;
      }
      // Equal temperament around A4 = 440 Hz: note 69 gives 440, and octave=1 adds 12 semitones
      // and so doubles it to 880.
      const double freq = 440.0 * std::pow(2.0, (number + 12.0 * octave - 69.0) / 12.0);
      // Only the steps after the first are added at full width. With step 0.25 and len 0.2, "E4:2"
      // sounds for 0.2 + 0.25 = 0.45 s, keeping the same gap before the next note.
      notes.push_back({at, len + step * (steps - 1), freq});
    }
    // Time moves on for rests too, and by whole steps whatever the note's own length.
    at += step * steps;
  }
  return true;
}

// Times are in seconds from the start of the sound. rise0 and rise1 are pitch offsets at the two
// ends of the voiced part, as fractions of the base pitch, so 0.1 at 110 Hz means 121 Hz.
struct Syllable {
  double start, voicedStart, length;
  int vowel;
  bool consonant;
  double rise0, rise1;
};

// Syllable times and shapes; the same seed always gives the same words.
std::vector<Syllable> PlanSpeech(const Step& s) {
  // LayerEnd and RenderSpeech each call this for the same step and rely on equal plans, so it may
  // depend on nothing but the step. Adding, removing or reordering draws in the loop changes the
  // speech of every seed.
  Random random(uint32_t(Get(s, "seed", 1.0)));
  const int count = int(Get(s, "syllables", 2.0));
  const double syllable = Get(s, "syllable", 0.15), gap = Get(s, "gap", 0.045), fall = Get(s, "fall", -0.15);
  double t = Get(s, "at", 0.0);
  std::vector<Syllable> plan;
  for (int i = 0; i < count; ++i) {
    Syllable y;
    y.vowel = int(random.Next() % 5);
    y.consonant = random.Unit() < 0.7;
    // The length varies by a fifth either way: a syllable of 0.15 s becomes 0.12 to 0.18 s.
    y.length = syllable * (0.8 + 0.4 * random.Unit());
    y.rise0 = -0.05 + 0.15 * random.Unit();
    // The last syllable bends by "fall" and so ends the phrase, while the others drift at random
    // by up to a tenth of the pitch.
    y.rise1 = y.rise0 + (i + 1 == count ? fall : 0.1 * random.Signed());
    y.start = t;
    // A consonant holds the voice back by 25 ms. RenderSpeech starts its noise burst at start,
    // ahead of the vowel.
    y.voicedStart = t + (y.consonant ? 0.025 : 0.0);
    plan.push_back(y);
    t = y.voicedStart + y.length + gap * (0.7 + 0.6 * random.Unit());
  }
  return plan;
}

// Returns the time in seconds at which a layer stops sounding. A negative soundLength means the
// sound sets none; then a tone, noise or ticks layer without "len" has no end, and the result is
// negative with error filled in. Notes and speech work out their end from their content.
double LayerEnd(const Step& s, double soundLength, std::string& error) {
  const double at = Get(s, "at", 0.0);
  if (s.kind == "notes") {
    std::vector<Note> notes;
    if (!ParseNotes(s, notes, error)) return -1.0;
    double end = at;
    for (const Note& n : notes) end = std::max(end, n.start + n.length);
    return end;
  }
  if (s.kind == "speech") {
    const std::vector<Syllable> plan = PlanSpeech(s);
    return plan.empty() ? at : plan.back().voicedStart + plan.back().length;
  }
  if (Has(s, "len")) return at + Get(s, "len", 0.0);
  if (soundLength < 0.0) error = s.kind + " needs len= when the sound has no length";
  return soundLength;
}

// Reads the rest of a statement as key=value words split at white space, so no value may hold a
// space. A repeated key overwrites the earlier value. On failure the step may already hold some of
// the values.
bool ParseValues(std::istringstream& in, Step& step, const std::set<std::string>& allowed, std::string& error) {
  std::string token;
  while (in >> token) {
    const size_t eq = token.find('=');
    if (eq == std::string::npos || eq == 0) {
      error = "expected key=value, got '" + token + "'";
      return false;
    }
    const std::string key = token.substr(0, eq), value = token.substr(eq + 1);
    if (!allowed.count(key)) {
      error = "unknown key '" + key + "' for " + step.kind;
      return false;
    }
    if (key == "wave") {
      if (value != "sine" && value != "square" && value != "saw" && value != "triangle") {
        error = "unknown wave '" + value + "'";
        return false;
      }
      step.wave = value;
      continue;
    }
    if (key == "seq") {
      step.seq = value;
      continue;
    }
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // strtod accepts an empty string as 0 and also reads "inf" and "nan", so those cases are
    // refused explicitly. A non-zero *end catches trailing text, as in "3x".
    if (value.empty() || *end || !std::isfinite(number)) {
      error = "bad number '" + value + "' for " + key;
      return false;
    }
    step.values[key] = number;
  }
  return true;
}

// Keys not given keep what the sound already holds, which is how defaults carry over. error must
// be empty on entry, because the result is simply whether it still is. If several checks fail, the
// last message stands.
bool ApplySoundValues(const Step& values, Sound& sound, std::string& error) {
  sound.rate = int(Get(values, "rate", sound.rate));
  sound.bits = int(Get(values, "bits", sound.bits));
  sound.channels = int(Get(values, "channels", sound.channels));
  sound.length = Get(values, "length", sound.length);
  sound.gain = Get(values, "gain", sound.gain);
  if (sound.rate < 1000 || sound.rate > 96000) error = "rate out of range";
  if (sound.bits != 8 && sound.bits != 16) error = "bits must be 8 or 16";
  if (sound.channels != 1 && sound.channels != 2) error = "channels must be 1 or 2";
  return error.empty();
}

// A voice speaking one line: babble through the voice's formants, over a radio when asked.
Sound VoiceLine(const std::string& voice, const Step& v, const LineDef& line) {
  // Starts from a plain Sound and not from the file's "defaults" statement, so a voice takes its
  // rate, bits and gain from its own keys or the fallbacks here.
  Sound sound;
  sound.path = "sounds/voices/" + voice + "/" + line.name + ".wav";
  sound.rate = int(Get(v, "rate", 8000));
  sound.bits = int(Get(v, "bits", 8));
  sound.gain = Get(v, "gain", 1.0);
  const bool radio = Get(v, "radio", 0.0) != 0.0;
  Step speech;
  speech.kind = "speech";
  speech.values["at"] = radio ? 0.06 : 0.02;
  speech.values["amp"] = 0.8;
  speech.values["syllables"] = Get(line.values, "syllables", 2.0);
  // The line's pitch is a factor on the voice's pitch in Hz: 110 with a line pitch of 1.2 gives
  // 132.
  speech.values["pitch"] = Get(v, "pitch", 110.0) * Get(line.values, "pitch", 1.0);
  speech.values["formant"] = Get(v, "formant", 1.0);
  speech.values["rough"] = Get(v, "rough", 0.0);
  // Speed divides the syllable length: 1.5 turns 0.15 s into 0.1 s. The gaps between syllables
  // keep their default length.
  speech.values["syllable"] = 0.15 / Get(line.values, "speed", 1.0);
  speech.values["fall"] = Get(line.values, "fall", -0.15);
  // The seed comes from the line's name and not the voice's, so different voices speak a line with
  // the same vowels and rhythm. The mask keeps it to 24 bits.
  speech.values["seed"] = Get(line.values, "seed", double(Hash(line.name) & 0xFFFFFF));
  sound.layers.push_back(speech);
  if (radio) {
    // Key-up and key-down clicks around the line.
    std::string unused;
    const double end = LayerEnd(speech, -1.0, unused);
    // The first click ends at 0.03 s, before the speech starts at 0.06 s; the second follows 0.03
    // s after the last syllable. The seed is built from the time, so the two clicks differ.
    for (double at : {0.0, end + 0.03}) {
      Step click;
      click.kind = "noise";
      click.values = {{"at", at}, {"len", 0.03}, {"amp", 0.35}, {"decay", 0.008}, {"highpass", 1500}, {"seed", at * 1000 + 3}};
      sound.layers.push_back(click);
    }
    Step band;
    band.kind = "filter";
    band.values = {{"highpass", 400}, {"lowpass", 2800}};
    Step drive;
    drive.kind = "drive";
    drive.values = {{"amount", 2.5}};
    Step hiss;
    hiss.kind = "hiss";
    hiss.values = {{"amp", 0.025}, {"seed", 11}};
    // Order matters: the band is narrowed first, then distorted, and the hiss comes last so that
    // it is neither filtered nor distorted.
    sound.effects = {band, drive, hiss};
  }
  return sound;
}
}  // namespace

// Appends to out one sound per "sound" or "ogg" statement and one per voice and line. Layers and
// effects attach to the sound opened last. On failure it returns false at once, and out may
// already hold earlier sounds.
bool ParseDescription(const std::string& text, const std::string& fileName, std::vector<Sound>& out,
                      std::string& error) {
  std::istringstream lines(text);
  std::string raw;
  int lineNumber = 0;
  std::vector<LineDef> voiceLines;
  Sound defaults;
  Sound* current = nullptr;
  auto fail = [&](const std::string& message) {
    error = fileName + ":" + std::to_string(lineNumber) + ": " + message;
    return false;
  };
  while (std::getline(lines, raw)) {
    ++lineNumber;
    const size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.resize(hash);
    std::istringstream in(raw);
    std::string kind;
    if (!(in >> kind)) continue;
    std::string message;
    if (kind == "defaults") {
      Step values;
      values.kind = "sound";
      if (!ParseValues(in, values, AllowedKeys().at("sound"), message) || !ApplySoundValues(values, defaults, message))
        return fail(message);
      current = nullptr;
    } else if (kind == "sound" || kind == "ogg") {
      // Copies the defaults as they are now, so a later "defaults" statement leaves this sound
      // alone.
      Sound sound = defaults;
      sound.ogg = kind == "ogg";
      if (!(in >> sound.path)) return fail("missing path");
      Step values;
      values.kind = "sound";
      if (!ParseValues(in, values, AllowedKeys().at("sound"), message) || !ApplySoundValues(values, sound, message))
        return fail(message);
      out.push_back(sound);
      // Points into the vector, so it holds only until the next push_back. A new sound sets it
      // again and "voice" clears it; any new statement that adds to out must do the same.
      current = &out.back();
    } else if (IsLayer(kind) || IsEffect(kind)) {
      if (!current) return fail(kind + " outside a sound");
      Step step;
      step.kind = kind;
      if (!ParseValues(in, step, AllowedKeys().at(kind), message)) return fail(message);
      // The notes are parsed here only to check them, so that an error names its own line.
      // RenderNotes parses them again and ignores the outcome.
      if (kind == "notes") {
        std::vector<Note> notes;
        if (!ParseNotes(step, notes, message)) return fail(message);
      }
      (IsLayer(kind) ? current->layers : current->effects).push_back(step);
    } else if (kind == "line") {
      LineDef line;
      if (!(in >> line.name)) return fail("missing line name");
      line.values.kind = "line";
      if (!ParseValues(in, line.values, AllowedKeys().at("line"), message)) return fail(message);
      // Lines pile up until "endlines", so several "voice" statements can share one set: three
      // lines and two voices make six sounds.
      voiceLines.push_back(line);
      current = nullptr;
    } else if (kind == "endlines") {
      voiceLines.clear();
      current = nullptr;
    } else if (kind == "voice") {
      std::string name;
      if (!(in >> name)) return fail("missing voice name");
      Step v;
      v.kind = "voice";
      if (!ParseValues(in, v, AllowedKeys().at("voice"), message)) return fail(message);
      if (voiceLines.empty()) return fail("voice before any line");
      for (const LineDef& line : voiceLines) out.push_back(VoiceLine(name, v, line));
      current = nullptr;
    } else {
      return fail("unknown statement '" + kind + "'");
    }
  }
  // This check has to wait until all statements are read, since layers follow their sound. It
  // covers everything in out, including sounds a caller had there before, and the line number in
  // its messages is that of the last line read.
  for (const Sound& sound : out) {
    if (sound.layers.empty()) return fail(sound.path + " has no layer");
    for (const Step& layer : sound.layers) {
      std::string message;
      if (LayerEnd(layer, sound.length, message) < 0.0 || !message.empty()) return fail(sound.path + ": " + message);
    }
  }
  return true;
}

// Binary mode leaves carriage returns in the text; they do no harm, as the word-by-word reading
// treats them as white space. The path also serves as the prefix of error messages.
bool ParseDescriptionFile(const std::string& path, std::vector<Sound>& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return ParseDescription(text.str(), path, out, error);
}

namespace {
using Buffer = std::vector<double>;

void RenderTone(const Step& s, int rate, double len, Buffer& out, size_t first) {
  const double f0 = Get(s, "freq", 440.0), f1 = Get(s, "to", f0);
  const double vibrato = Get(s, "vibrato", 0.0), depth = Get(s, "depth", 0.0), amp = Get(s, "amp", 0.5);
  double phase = 0.0;
  for (size_t i = 0; first + i < out.size() && double(i) / rate < len; ++i) {
    const double t = double(i) / rate;
    // The sweep is exponential, so it moves by equal intervals in equal times: from 200 to 800 Hz
    // it passes 400 Hz, not 500, halfway through.
    double f = f0 * std::pow(f1 / f0, t / len);
    if (vibrato > 0.0) f *= 1.0 + depth * std::sin(2.0 * kPi * vibrato * t);
    out[first + i] += amp * Envelope(s, t, len) * Wave(s.wave, phase);
    // Phase is summed sample by sample rather than computed as f * t, so a changing frequency
    // causes no jumps in the wave.
    phase += f / rate;
  }
}

void RenderNoise(const Step& s, int rate, double len, Buffer& out, size_t first, uint32_t seed) {
  Random random(uint32_t(Get(s, "seed", seed)));
  OnePole low(Get(s, "lowpass", 0.0), rate), high(Get(s, "highpass", 0.0), rate);
  const bool lowpass = Has(s, "lowpass"), highpass = Has(s, "highpass");
  const double amp = Get(s, "amp", 0.5);
  for (size_t i = 0; first + i < out.size() && double(i) / rate < len; ++i) {
    double x = random.Signed();
    // High-pass and then low-pass together leave a band; a filter whose key is absent is bypassed.
    if (highpass) x = high.High(x);
    if (lowpass) x = low.Low(x);
    out[first + i] += amp * Envelope(s, double(i) / rate, len) * x;
  }
}

void RenderTicks(const Step& s, int rate, double len, Buffer& out, size_t first, uint32_t seed) {
  Random random(uint32_t(Get(s, "seed", seed)));
  const double every = 1.0 / Get(s, "rate", 10.0), jitter = Get(s, "jitter", 0.0), click = Get(s, "click", 0.01);
  const double amp = Get(s, "amp", 0.5);
  for (double t = 0.0; t < len; t += every) {
    const double at = std::max(0.0, t + jitter * random.Signed());
    const double level = 0.6 + 0.4 * random.Unit();
    // Fresh filters for each tick, so nothing of the previous click carries over into this one.
    OnePole low(Get(s, "lowpass", 0.0), rate), high(Get(s, "highpass", 0.0), rate);
    const size_t start = first + size_t(at * rate);
    // The burst is cut off after four time constants, where exp(-4) leaves about 2 percent. The
    // default click of 0.01 s therefore lasts 0.04 s.
    for (size_t i = 0; start + i < out.size() && double(i) / rate < click * 4.0; ++i) {
      double x = random.Signed();
      if (Has(s, "highpass")) x = high.High(x);
      if (Has(s, "lowpass")) x = low.Low(x);
      // The envelope is read at the tick's own time, so attack, decay and release shape the whole
      // run of ticks, while the exponential shapes the single click.
      out[start + i] += amp * level * Envelope(s, at, len) * std::exp(-double(i) / rate / click) * x;
    }
  }
}

void RenderNotes(const Step& s, int rate, Buffer& out) {
  std::vector<Note> notes;
  std::string unused;
  ParseNotes(s, notes, unused);
  const double amp = Get(s, "amp", 0.4);
  for (const Note& n : notes) {
    // Note starts already include the layer's "at", so no offset is passed in. Each note gets its
    // own envelope and a phase from zero, and overlapping notes add up.
    const size_t first = size_t(n.start * rate);
    double phase = 0.0;
    for (size_t i = 0; first + i < out.size() && double(i) / rate < n.length; ++i) {
      out[first + i] += amp * Envelope(s, double(i) / rate, n.length) * Wave(s.wave, phase);
      phase += n.freq / rate;
    }
  }
}

void RenderSpeech(const Step& s, int rate, Buffer& out) {
  // Formants of five vowels (a, e, i, o, u).
  static const double kFormants[5][3] = {
      {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};
  static const double kGains[3] = {1.0, 0.55, 0.3};
  const double pitch = Get(s, "pitch", 110.0), formant = Get(s, "formant", 1.0), rough = Get(s, "rough", 0.0);
  // A second random stream, apart from the one in PlanSpeech, so the noise drawn here can't
  // disturb the plan of syllables.
  Random random(uint32_t(Get(s, "seed", 1.0)) * 7u + 1u);
  Buffer voice(out.size(), 0.0);
  for (const Syllable& y : PlanSpeech(s)) {
    if (y.consonant) {
      OnePole high(2500.0, rate);
      const size_t first = size_t(y.start * rate);
      // The noise burst lasts 35 ms and fades linearly. As the vowel enters after 25 ms, the two
      // overlap by 10 ms.
      for (size_t i = 0; first + i < voice.size() && double(i) / rate < 0.035; ++i)
        voice[first + i] += 0.35 * (1.0 - double(i) / rate / 0.035) * high.High(random.Signed());
    }
    Resonator r0(kFormants[y.vowel][0] * formant, 90, rate), r1(kFormants[y.vowel][1] * formant, 110, rate),
        r2(kFormants[y.vowel][2] * formant, 140, rate);
    Step shape;
    shape.values = {{"attack", 0.02}, {"release", 0.05}};
    double phase = 0.0;
    const size_t first = size_t(y.voicedStart * rate);
    for (size_t i = 0; first + i < voice.size() && double(i) / rate < y.length; ++i) {
      const double t = double(i) / rate, u = t / y.length;
      double f = pitch * (1.0 + y.rise0 + (y.rise1 - y.rise0) * u) * (1.0 + 0.01 * std::sin(2.0 * kPi * 5.5 * t));
      // The random number is drawn even when rough is 0, so changing the roughness doesn't shift
      // the noise that later consonants receive.
      f *= 1.0 + rough * 0.03 * random.Signed();
      // A sawtooth stands in for the vocal cords: it is rich in harmonics, which the three
      // resonators then shape into a vowel.
      const double source = (2.0 * (phase - std::floor(phase)) - 1.0) + rough * 0.3 * random.Signed();
      phase += f / rate;
      const double y0 = kGains[0] * r0.Run(source) + kGains[1] * r1.Run(source) + kGains[2] * r2.Run(source);
      voice[first + i] += Envelope(shape, t, y.length) * y0;
    }
  }
  // Voices are levelled to their amplitude.
  double peak = 0.0;
  for (double x : voice) peak = std::max(peak, std::fabs(x));
  // Scaling by the peak makes "amp" the layer's highest level whatever the formants did. A silent
  // buffer, as with no syllables, gets scale 0 instead of a division by zero.
  const double scale = peak > 0.0 ? Get(s, "amp", 0.8) / peak : 0.0;
  for (size_t i = 0; i < out.size(); ++i) out[i] += voice[i] * scale;
}

void ApplyEffect(const Step& e, int rate, Buffer& x, uint32_t seed) {
  if (e.kind == "filter") {
    OnePole low(Get(e, "lowpass", 0.0), rate), high(Get(e, "highpass", 0.0), rate);
    for (double& v : x) {
      if (Has(e, "highpass")) v = high.High(v);
      if (Has(e, "lowpass")) v = low.Low(v);
    }
  } else if (e.kind == "echo") {
    const size_t delay = size_t(Get(e, "delay", 0.1) * rate);
    const double feedback = Get(e, "feedback", 0.3), mix = Get(e, "mix", 0.3);
    if (delay == 0) return;
    Buffer line(x.size(), 0.0);
    // Starting at delay keeps i - delay from going below zero. With feedback and mix at 0.3, a
    // click of 1 returns as 0.3, 0.09 and 0.027. The buffer doesn't grow, so echoes past its end
    // are lost.
    for (size_t i = delay; i < x.size(); ++i) line[i] = x[i - delay] + feedback * line[i - delay];
    for (size_t i = 0; i < x.size(); ++i) x[i] += mix * line[i];
  } else if (e.kind == "drive") {
    const double amount = Get(e, "amount", 1.0);
    const double norm = std::tanh(amount);
    // Dividing by tanh(amount) keeps full scale at 1 while lifting quiet parts: with amount 2.5,
    // an input of 0.1 becomes about 0.25.
    for (double& v : x) v = std::tanh(amount * v) / norm;
  } else if (e.kind == "hiss") {
    Random random(uint32_t(Get(e, "seed", seed)));
    OnePole high(3000.0, rate);
    const double amp = Get(e, "amp", 0.02);
    for (double& v : x) v += amp * high.High(random.Signed());
  }
}

// WAV is little-endian, so bytes are written low first by shifting, whatever the byte order of the
// machine.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Copies exactly four characters without a terminator, so t must have at least four.
void PutText(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }
}  // namespace

std::vector<uint8_t> Render(const Sound& sound) {
  double length = sound.length;
  if (length < 0.0) {
    length = 0.0;
    for (const Step& layer : sound.layers) {
      std::string unused;
      length = std::max(length, LayerEnd(layer, -1.0, unused));
    }
    // Leaves 50 ms after the last layer when the length is measured rather than given.
    length += 0.05;
  }
  const int rate = sound.rate;
  const size_t frames = size_t(std::ceil(length * rate));
  std::vector<Buffer> mix(size_t(sound.channels), Buffer(frames, 0.0));

  const uint32_t pathSeed = Hash(sound.path);
  for (size_t index = 0; index < sound.layers.size(); ++index) {
    const Step& s = sound.layers[index];
    // Unseeded layers get a seed from the sound's path and their position, so two noise layers in
    // one sound differ. Renaming a sound or putting a layer in front changes the noise it gets.
    const uint32_t seed = pathSeed + 7919u * uint32_t(index + 1);
    const double at = Get(s, "at", 0.0);
    const double len = Has(s, "len") ? Get(s, "len", 0.0) : length - at;
    const size_t first = size_t(at * rate);
    Buffer layer(frames, 0.0);
    if (s.kind == "tone") RenderTone(s, rate, len, layer, first);
    if (s.kind == "noise") RenderNoise(s, rate, len, layer, first, seed);
    if (s.kind == "ticks") RenderTicks(s, rate, len, layer, first, seed);
    if (s.kind == "notes") RenderNotes(s, rate, layer);
    if (s.kind == "speech") RenderSpeech(s, rate, layer);
    // Equal-power panning.
    const double angle = (Get(s, "pan", 0.0) + 1.0) * kPi / 4.0;
    // Pan runs from -1 to 1. At 0 the angle is 45 degrees and both sides get 0.707; at -1 the left
    // gets 1 and the right 0. Mono ignores pan.
    const double gains[2] = {sound.channels == 1 ? 1.0 : std::cos(angle), sound.channels == 1 ? 1.0 : std::sin(angle)};
    for (size_t c = 0; c < mix.size(); ++c)
      for (size_t i = 0; i < frames; ++i) mix[c][i] += gains[c] * layer[i];
  }
  // Effects work on the finished mix, in the order listed and with separate filter state per
  // channel. An unseeded hiss differs between channels; one with a seed is the same in both.
  for (size_t c = 0; c < mix.size(); ++c)
    for (const Step& e : sound.effects) ApplyEffect(e, rate, mix[c], pathSeed + uint32_t(c));

  const uint32_t bytesPerSample = uint32_t(sound.bits / 8);
  const uint32_t dataSize = uint32_t(frames) * uint32_t(sound.channels) * bytesPerSample;
  std::vector<uint8_t> bytes;
  bytes.reserve(44 + dataSize);
  PutText(bytes, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36.
  Put32(bytes, 36 + dataSize);
  PutText(bytes, "WAVE");
  PutText(bytes, "fmt ");
  Put32(bytes, 16);
  Put16(bytes, 1);  // PCM
  Put16(bytes, uint32_t(sound.channels));
  Put32(bytes, uint32_t(rate));
  Put32(bytes, uint32_t(rate) * uint32_t(sound.channels) * bytesPerSample);
  Put16(bytes, uint32_t(sound.channels) * bytesPerSample);
  Put16(bytes, uint32_t(sound.bits));
  PutText(bytes, "data");
  Put32(bytes, dataSize);
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < mix.size(); ++c) {
      // Gain comes after the effects, and the sum is clipped here so that the conversions below
      // can't overflow.
      const double v = std::max(-1.0, std::min(1.0, mix[c][i] * sound.gain));
      if (sound.bits == 8) {
        // 8-bit WAV samples are unsigned around 128: 1 becomes 255, 0 becomes 128 and -1 becomes
        // 1.
        bytes.push_back(uint8_t(128 + int(std::floor(v * 127.0 + 0.5))));
      } else {
        // 16-bit samples are signed, so -1 becomes -32767; the cast through uint16_t keeps the bit
        // pattern for Put16.
        Put16(bytes, uint32_t(uint16_t(int16_t(std::floor(v * 32767.0 + 0.5)))));
      }
    }
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace sndgen
