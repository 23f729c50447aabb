#pragma once
// Sound descriptions: a short line-based text that sndgen turns into WAV
// files (tones, noise bursts, note sequences, babble voices, envelopes and a
// few effects). Rendering is deterministic: the same description always gives
// the same bytes. One statement per line, '#' starts a comment; values are
// key=value, times in seconds, frequencies in Hz, amplitudes 0..1.
//
//   sound <path> [rate=22050] [bits=16] [channels=1] [length=s] [gain=1]
//       a WAV file; <path> is relative to data/ ("sounds/gui/click.wav"). Without
//       length the sound ends 0.05 s after its last layer.
//   defaults [rate=] [bits=] [channels=] [gain=]   for the sounds that follow
//   ogg <path.ogg> ...               the same, rendered only as the source of an
//                                    Ogg file (tools/sndgen/encode-ogg.sh encodes it)
//   Layers (indented under a sound; each adds to the mix):
//     tone  [at] [len] freq=f [to=f2] [wave=sine|square|saw|triangle] [vibrato=hz depth=x]
//     noise [at] [len] [lowpass=hz] [highpass=hz] [seed=n]
//     ticks [at] [len] rate=hz [jitter=s] [click=s] [lowpass] [highpass] [seed]   short noise clicks
//     notes [at] step=s [len=s] seq=C4,E4,-,G4:2 [wave] [octave=n]   one note per step ("-" rest, ":n" n steps)
//     speech [at] syllables=n pitch=hz [formant=x] [syllable=s] [gap=s] [rough=x] [fall=x] [seed]
//       Common to layers: amp, attack, decay (exponential time constant),
//       release, tremolo=hz [tdepth=x], pan=-1..1 (stereo).
//   Effects on the whole mix, in the order written:
//     filter [lowpass=hz] [highpass=hz]     echo delay=s [feedback=x] [mix=x]
//     drive amount=x                        hiss amp=x   (radio static)
//
//   line <NAME> syllables=n [pitch=x] [speed=x] [fall=x] [seed=n]
//       a voice line (pitch and speed multiply the voice's own)
//   voice <name> pitch=hz [formant=x] [rough=x] [radio=0|1] [rate=8000] [bits=8] [gain=1]
//       renders every line declared before it to sounds/voices/<name>/<NAME>.wav
//   endlines                          forgets the lines declared so far
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sndgen {

struct Step {
  std::string kind;  // layer or effect keyword
  std::map<std::string, double> values;
  std::string wave = "sine";
  std::string seq;
};

struct Sound {
  std::string path;  // relative to data/
  bool ogg = false;  // rendered only as the source of an Ogg file
  int rate = 22050;
  int bits = 16;
  int channels = 1;
  double length = -1.0;
  double gain = 1.0;
  std::vector<Step> layers;
  std::vector<Step> effects;
};

// False with "file:line: message" in error.
bool ParseDescription(const std::string& text, const std::string& fileName, std::vector<Sound>& out,
                      std::string& error);
bool ParseDescriptionFile(const std::string& path, std::vector<Sound>& out, std::string& error);

// The WAV file of a sound: RIFF, a 16-byte fmt chunk, then the data chunk.
std::vector<uint8_t> Render(const Sound& sound);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace sndgen
