// WAV and Ogg samples: whole loads, stream registration and hostile headers.
#include "sound_test_support.h"

#include "client/sound/sound_internal.h"

namespace {
using soundtest::Pattern;
using soundtest::SoundFixture;
using soundtest::Wav;

// Each test writes a sample under data/sounds/t, indexes it, then loads it whole through LoadSound
// or registers it through LoadSoundForStreaming, and checks the returned numbers, the log and the
// error boxes. The handle tells the outcomes apart: a usable value on success, 0 for a failure
// that may be tried again, and 0xFFFFFFFF for a sample refused for good. Where a stream's data
// matters, the test opens a SoundStream on the same path and reads the chunks itself.
class SoundFilesTest : public SoundFixture {
 protected:
  // The base fixture has to be set up before the device opens, and the device before the first
  // load: without one both loaders return false, as SoundFilesWithoutDevice shows.
  void SetUp() override {
    SoundFixture::SetUp();
    OpenDevice();
  }
  // Writes the bytes as data/sounds/t/<name> and indexes the folder again.
  std::string Fixture(const std::string& name, const std::string& bytes) {
    // The index is rebuilt after every write so that the new file can be found by the relative
    // path returned here. Later writes under the same name replace the bytes, so tests give their
    // cases different names.
    Data("sounds/t/" + name, bytes);
    Index();
    return "data/sounds/t/" + name;
  }

  // The handle starts at 0, so a load that fails and leaves it alone reads the same as one that
  // may be retried. Duration is in milliseconds and size in bytes.
  struct Loaded {
    bool ok = false;
    uint32_t handle = 0;
    int32_t duration = 0, size = 0;
  };
  Loaded Whole(const std::string& path) {
    Loaded l;
    l.ok = LoadSound(path.c_str(), &l.handle, &l.duration, &l.size);
    return l;
  }
  Loaded Streamed(const std::string& path) {
    Loaded l;
    l.ok = LoadSoundForStreaming(path.c_str(), &l.handle, &l.duration, &l.size);
    return l;
  }
};

TEST_F(SoundFilesTest, WavLayouts) {
  Wav fmt18;
  fmt18.fmtSize = 18;
  fmt18.samples = Pattern(1000);
  // ffmpeg writes a LIST chunk before the data, sox a fact chunk; a chunk of
  // odd size is padded to an even one.
  Wav list = fmt18;
  // A plain 16-byte fmt chunk, so this case differs from fmt18 in both the chunk length and the
  // extra LIST chunk. A reader that assumed the data at a fixed offset would take the LIST bytes
  // for samples.
  list.fmtSize = 16;
  list.betweenChunks = std::string("LIST") + std::string("\x04\0\0\0", 4) + "INFO";
  Wav fact = fmt18;
  // The fact chunk holds 500, the frame count of 1000 bytes of 16-bit mono. The JUNK chunk says 3
  // bytes but occupies 4: a reader that skipped only 3 would look for the next chunk one byte
  // early and miss the data.
  fact.betweenChunks = std::string("fact") + std::string("\x04\0\0\0", 4) + std::string("\xf4\x01\0\0", 4) + "JUNK" +
                       std::string("\x03\0\0\0", 4) + std::string("abc\0", 4);
  Wav six;
  six.channels = 6;
  six.samples = Pattern(1200);
  Wav at48;
  at48.rate = 48000;
  at48.samples = Pattern(400);
  Wav at96 = at48;
  at96.rate = 96000;
  Wav second;  // one second of 16-bit stereo at 44100
  second.channels = 2;
  second.samples = Pattern(176400);
  Wav half;  // 8-bit mono at 22050
  half.bits = 8;
  half.rate = 22050;
  half.samples = Pattern(11025);
  // 1001 bytes leave half a 16-bit sample at the end. The odd byte has to be dropped, giving 1000,
  // because a buffer must hold whole frames.
  Wav partial;
  partial.samples = Pattern(1001);

  // Durations are cut down to whole milliseconds. The 1000-byte cases give 1000 / 88200 s = 11.3
  // ms, so 11; six.WAV gives 100 frames / 44100 = 2.27 ms, so 2; at48.wav gives 200 frames / 48000
  // = 4.17 ms, so 4. The upper-case extension of six.WAV also checks that the file type is matched
  // without regard to case.
  struct Case {
    const char* name;
    Wav wav;
    bool ok;
    int32_t size, duration, alChannels;
    const char* line;  // expected in the log, or null
    bool freqLine;
  } cases[] = {
      {"fmt18.wav", fmt18, true, 1000, 11, 1, nullptr, false},
      {"list.wav", list, true, 1000, 11, 1, nullptr, false},
      {"fact.wav", fact, true, 1000, 11, 1, nullptr, false},
      // Six channels are mixed down to stereo: 100 frames of 4 bytes, not 1200 bytes played as 300.
      {"six.WAV", six, true, 400, 2, 2, nullptr, false},
      {"at48.wav", at48, true, 400, 4, 1, nullptr, false},
      {"at96.wav", at96, true, 400, 2, 1, "[Error] freq = 96000, should be <= 48000 (", true},
      {"second.wav", second, true, 176400, 1000, 2, nullptr, false},
      {"half.wav", half, true, 11025, 500, 1, nullptr, false},
      {"partial.wav", partial, true, 1000, 11, 1, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log and the boxes collect across loads, so both are emptied for each case; otherwise the
    // frequency line of at96.wav would still be found when second.wav is checked.
    log.Clear();
    boxes.boxes.clear();
    const std::string path = Fixture(c.name, c.wav.Bytes());
    const Loaded l = Whole(path);
    EXPECT_EQ(l.ok, c.ok);
    EXPECT_TRUE(log.Has("LoadSound(" + path + ") ...\n"));
    if (c.line) {
      EXPECT_TRUE(log.Has(c.line));
    }
    // Checked both ways: a rate above 48000 is reported but the sample still loads, and the other
    // rates must not produce the line.
    EXPECT_EQ(log.Has("[Error] freq = "), c.freqLine);
    if (c.freqLine) EXPECT_TRUE(log.Has("should be <= 48000 (" + path + ")\n")) << log.Text();
    if (!c.ok) {
      EXPECT_EQ(l.handle, 0u);  // tried again on the next use
      EXPECT_TRUE(HasBoxWith("[Error] Load() failed! Cannot load " + path + "!"));
      continue;
    }
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_NE(l.handle, 0u);
    EXPECT_EQ(l.size, c.size);
    EXPECT_EQ(l.duration, c.duration);
    // The values are read back from the OpenAL buffer too, since the numbers LoadSound returns
    // could be right while the uploaded data is not. The frequency must be the file's own, even
    // for 96000.
    EXPECT_EQ(soundtest::BufferValue(l.handle, AL_SIZE), c.size);
    EXPECT_EQ(soundtest::BufferValue(l.handle, AL_CHANNELS), c.alChannels);
    EXPECT_EQ(soundtest::BufferValue(l.handle, AL_FREQUENCY), int(c.wav.rate));
    SoundManagerOpenAL::DeleteSoundBuffer(l.handle);
  }
}

TEST_F(SoundFilesTest, StreamsReadTheSamplesWhereTheHeaderSays) {
  Wav fmt18;
  fmt18.fmtSize = 18;
  fmt18.samples = Pattern(40000);
  const std::string path = Fixture("fmt18.wav", fmt18.Bytes());
  const Loaded l = Streamed(path);
  ASSERT_TRUE(l.ok) << log.Text();
  // A stream reports 48000 whatever the file holds: this one has 40000 bytes, and the Ogg test
  // expects the same number. Only the duration comes from the sample's real length.
  EXPECT_EQ(l.size, 48000);
  EXPECT_EQ(l.duration, 453);  // 40000 / 88200 s
  // A streamed handle stands for a registered path that is looked up again to open the file, so it
  // must lead back to exactly the path given.
  ASSERT_STREQ(Sound_FindStreamPath(l.handle), path.c_str());
  EXPECT_TRUE(log.Has("LoadSoundForStreaming(" + path + ") ...\n"));

  SoundStream stream;
  ASSERT_TRUE(stream.Init(path.c_str()));
  // The RIFF header takes 12 bytes, the fmt chunk 8 + 18 and the data chunk's header 8, which
  // makes 46. A fixed 44 would put two header bytes in front of the samples.
  EXPECT_EQ(stream.dataOffset, 46u);
  std::string read;
  uint8_t chunk[kSoundStreamChunk];
  // ReadChunk returns the number of bytes it filled, and 0 at the end of the data. The last chunk
  // may be short, so only n bytes are appended; the joined chunks must equal the samples with
  // nothing lost or repeated at the seams.
  for (uint32_t n; (n = stream.ReadChunk(chunk)) > 0;) {
    EXPECT_LE(n, uint32_t(kSoundStreamChunk));
    read.append(reinterpret_cast<char*>(chunk), n);
  }
  EXPECT_EQ(read, fmt18.samples);
  // After the end has been reached, Rewind must go back to the first sample and not to the start
  // of the file, or the header would be played. Comparing 16 bytes is enough to tell the two
  // apart.
  stream.Rewind();
  EXPECT_EQ(stream.ReadChunk(chunk), uint32_t(kSoundStreamChunk));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk), 16), fmt18.samples.substr(0, 16));
}

TEST_F(SoundFilesTest, RefusedBitDepthsAndFormats) {
  for (uint16_t bits : {24, 32}) {
    SCOPED_TRACE(bits);
    boxes.boxes.clear();
    Wav wav;
    wav.bits = bits;
    wav.samples = Pattern(600);
    const std::string path = Fixture("deep" + std::to_string(bits) + ".wav", wav.Bytes());
    const Loaded whole = Whole(path);
    EXPECT_FALSE(whole.ok);
    // An unsupported depth cannot get better on a second try, so the handle becomes 0xFFFFFFFF
    // rather than the 0 of a file that failed to load.
    EXPECT_EQ(whole.handle, 0xFFFFFFFFu);  // never tried again
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The box names 32 bits for the 24-bit file as well; the true depth is told by the log line
    // that FilesSoxWritesLoadOrSayWhyNot checks.
    EXPECT_NE(boxes.boxes[0].second.find("[Error] GetOpenALFormat() failed! We don't support 32 bit WAV!"),
              std::string::npos);
    EXPECT_NE(boxes.boxes[0].first.find("soundfiles.cpp"), std::string::npos);
    EXPECT_EQ(Streamed(path).handle, 0xFFFFFFFFu);
  }
  // The format follows what is handed to the device after mixing, so six channels map to the
  // stereo format. A depth with no format gives -1, which is what leads to the refusal above.
  struct Format {
    int16_t channels, bits;
    int32_t format;
  } formats[] = {{1, 8, AL_FORMAT_MONO8},   {2, 8, AL_FORMAT_STEREO8},   {1, 16, AL_FORMAT_MONO16},
                 {2, 16, AL_FORMAT_STEREO16}, {6, 16, AL_FORMAT_STEREO16}, {1, 24, -1}};
  for (const Format& f : formats) EXPECT_EQ(GetOpenALFormat(f.channels, f.bits), f.format);
}

// Files as sox writes them: a fact chunk before the data, the extensible
// format for six channels and 24 bits. What the device cannot play is
// refused with the reason.
TEST_F(SoundFilesTest, FilesSoxWritesLoadOrSayWhyNot) {
  // Copies a stored sample into the indexed data folder under its own name, so that it is loaded
  // by the same route as the generated ones.
  auto fixture = [&](const char* name) {
    const std::string bytes = bm2test::ReadFile(bm2test::SourceDir() + "/tests/sound/fixtures/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return Fixture(name, bytes);
  };
  const std::string six = fixture("sox_six16.wav");
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed);
    const Loaded l = streamed ? Streamed(six) : Whole(six);
    ASSERT_TRUE(l.ok) << log.Text();
    EXPECT_EQ(l.duration, 10);  // 80 frames at 8000 Hz
    // Only a whole load owns an OpenAL buffer to inspect and delete; the streamed handle is a
    // registration. The size is that of the stereo mix: 80 frames x 2 channels x 2 bytes = 320.
    if (!streamed) {
      EXPECT_EQ(l.size, 320);
      EXPECT_EQ(soundtest::BufferValue(l.handle, AL_CHANNELS), 2);
      SoundManagerOpenAL::DeleteSoundBuffer(l.handle);
    }
  }
  SoundStream stream;
  ASSERT_TRUE(stream.Init(six.c_str()));
  uint8_t chunk[kSoundStreamChunk];
  // ReadChunk counts bytes after the mix, so the 960 bytes of six-channel input come out as 320,
  // and all of them fit in the first chunk.
  EXPECT_EQ(stream.ReadChunk(chunk), 320u);
  EXPECT_EQ(stream.ReadChunk(chunk), 0u);

  struct Refused {
    const char* file;
    const char* line;
  } refused[] = {
      {"sox_alaw.wav", "holds A-law samples (format 6): the sound device plays 8- and 16-bit PCM\n"},
      {"sox_mulaw.wav", "holds mu-law samples (format 7): the sound device plays 8- and 16-bit PCM\n"},
      {"sox_float.wav", "holds floating point samples (format 3): the sound device plays 8- and 16-bit PCM\n"},
      {"sox_ima_adpcm.wav", "holds IMA ADPCM samples (format 17): the sound device plays 8- and 16-bit PCM\n"},
      {"sox_24bit.wav", "has 24-bit samples: the sound device plays 8- and 16-bit PCM\n"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.file);
    log.Clear();
    const std::string path = fixture(r.file);
    EXPECT_FALSE(Whole(path).ok);
    EXPECT_FALSE(Streamed(path).ok);
    EXPECT_TRUE(log.Has(path + " " + r.line)) << log.Text();
  }
}

// The header's fields as the file holds them (unsigned 16 and 32 bits), and
// the file named: 65535 bits are not "-1-bit", a rate of 2^32 - 1 not "-1".
TEST_F(SoundFilesTest, HeaderFieldsAreToldAsTheFileHoldsThemWithTheFile) {
  Wav deep;
  deep.bits = 65535;
  deep.samples = Pattern(600);
  const std::string deepPath = Fixture("deep65535.wav", deep.Bytes());
  log.Clear();
  EXPECT_FALSE(Whole(deepPath).ok);
  EXPECT_FALSE(Streamed(deepPath).ok);
  EXPECT_TRUE(log.Has(deepPath + " has 65535-bit samples: the sound device plays 8- and 16-bit PCM\n")) << log.Text();
  EXPECT_FALSE(log.Has("-1-bit")) << log.Text();

  Wav fast;
  fast.rate = 0xFFFFFFFFu;
  fast.samples = Pattern(400);
  const std::string fastPath = Fixture("fast.wav", fast.Bytes());
  log.Clear();
  // The return value is left unchecked on purpose: this part is about how the rate is printed, not
  // about whether such a sample loads.
  Whole(fastPath);
  EXPECT_TRUE(log.Has("[Error] freq = 4294967295, should be <= 48000 (" + fastPath + ")\n")) << log.Text();
  EXPECT_FALSE(log.Has("freq = -1")) << log.Text();
}

// More than two channels become the stereo mix of their sides, centre to
// both, the LFE left out, each side scaled by its weights.
TEST(SoundMixDown, SixChannelsToStereo) {
  // The order is left, right, centre, LFE, back left, back right. The LFE value is large so that
  // any leak into the mix would show at once, and two equal frames show that writing the first
  // result in place does not spoil the input of the second.
  std::string frames;
  for (int f = 0; f < 2; ++f)
    for (int16_t v : {1000, -1000, 500, 30000, 2000, -2000}) soundtest::Put16(frames, uint16_t(v));
  std::vector<uint8_t> bytes(frames.begin(), frames.end());
  // The mix overwrites the start of the buffer and returns its new length in bytes: 2 frames x 2
  // channels x 2 bytes = 8. A layout it cannot mix, such as nine channels, returns 0.
  ASSERT_EQ(Sound_MixDownToStereo(bytes.data(), 2, 6, 16), 8u);
  auto at = [&](int i) { return int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8)); };
  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(at(2 * f), 1239);  // (1000 + 0.7071 x 500 + 2000) / 2.7071
    EXPECT_EQ(at(2 * f + 1), -978);
  }
  // Unsigned 8-bit samples are silent at 128, so the mix works on the differences 72, -28, 0, -128
  // and -100 and adds 128 back. With five channels there is no LFE, so the fourth is back left.
  std::vector<uint8_t> eight = {200, 100, 128, 0, 28};  // 8-bit unsigned, 5 channels
  ASSERT_EQ(Sound_MixDownToStereo(eight.data(), 1, 5, 8), 2u);
  EXPECT_EQ(eight[0], 128 - 21);  // (72 - 128) / 2.7071
  EXPECT_EQ(eight[1], 128 - 47);  // (-28 - 100) / 2.7071
  EXPECT_EQ(Sound_MixDownToStereo(eight.data(), 1, 9, 16), 0u);
}

TEST_F(SoundFilesTest, LargeFilesGoThroughTheHeader) {
  Wav big;
  big.channels = 2;
  big.samples = Pattern(5000000);
  const std::string path = Fixture("big.wav", big.Bytes());
  const Loaded l = Whole(path);
  ASSERT_TRUE(l.ok) << log.Text();
  EXPECT_EQ(l.size, 5000000);
  // 5000000 bytes / 176400 per second is 28.344 s. Multiplying the byte count by 1000 gives
  // 5000000000, which does not fit 32 bits, so the duration has to be worked out in a wider type.
  EXPECT_EQ(l.duration, 28344);
  EXPECT_EQ(soundtest::BufferValue(l.handle, AL_SIZE), 5000000);
  SoundManagerOpenAL::DeleteSoundBuffer(l.handle);
}

// Headers that lie about the file are refused before anything is read or
// allocated after them (the sanitizers watch).
TEST_F(SoundFilesTest, HostileHeadersAreRefused) {
  Wav good;
  good.samples = Pattern(64);
  const std::string base = good.Bytes();
  // Patches a little-endian field of a copy of the good file. With its 44-byte header the fields
  // lie at 16 for the fmt size, 22 for the channels, 24 for the rate and 40 for the data size.
  auto with32 = [&](size_t at, uint32_t value) {
    std::string b = base;
    for (int i = 0; i < 4; ++i) b[at + i] = char((value >> (8 * i)) & 0xFF);
    return b;
  };
  auto with16 = [&](size_t at, uint16_t value) {
    std::string b = base;
    b[at] = char(value & 0xFF);
    b[at + 1] = char(value >> 8);
    return b;
  };
  Wav hugeData;
  hugeData.samples = Pattern(4200000);  // read through the header path
  hugeData.dataSizeField = 0xFFFFFFF0;

  // The bounds are tried on both sides of overflow: a fmt size of 0xFFFFFFF0 added to offset 20
  // wraps to 4 in 32 bits and would seem to lie inside the file, and a data size of 65 is just one
  // byte more than the 64 present. A rate or channel count of 0 would otherwise end up as a
  // divisor.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"twenty bytes", base.substr(0, 20)},
      {"no data header", base.substr(0, 40)},
      {"fmt past the end", with32(16, 0x7FFFFFF0)},
      {"fmt size wraps", with32(16, 0xFFFFFFF0)},
      {"data past the end", with32(40, 65)},
      {"data size all ones", with32(40, 0xFFFFFFFF)},
      {"rate 0", with32(24, 0)},
      {"no channels", with16(22, 0)},
      {"large data past the end", hugeData.Bytes()},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.boxes.clear();
    log.Clear();
    const std::string path = Fixture("hostile" + std::to_string(index++) + ".wav", c.bytes);
    const Loaded whole = Whole(path);
    EXPECT_FALSE(whole.ok);
    // A broken file leaves 0, not 0xFFFFFFFF, in both loaders, so it can be loaded once it has
    // been replaced.
    EXPECT_EQ(whole.handle, 0u);
    EXPECT_TRUE(HasBoxWith("[Error] Load() failed! Cannot load " + path + "!"));
    const Loaded streamed = Streamed(path);
    EXPECT_FALSE(streamed.ok);
    EXPECT_EQ(streamed.handle, 0u);
    EXPECT_TRUE(log.Has("[Error] SoundStream::Init() failed! Cannot load " + path + "!\n"));
    SoundStream stream;
    EXPECT_FALSE(stream.Init(path.c_str()));
  }
}

TEST_F(SoundFilesTest, OggWholeStreamedAndBroken) {
  const std::string ogg = bm2test::ReadFile(bm2test::SourceDir() + "/data/sounds/music/win.ogg");
  ASSERT_FALSE(ogg.empty());
  const std::string path = Fixture("win.ogg", ogg);
  const Loaded whole = Whole(path);
  ASSERT_TRUE(whole.ok) << log.Text();
  EXPECT_EQ(soundtest::BufferValue(whole.handle, AL_FREQUENCY), 22050);
  EXPECT_EQ(soundtest::BufferValue(whole.handle, AL_CHANNELS), 1);
  EXPECT_EQ(soundtest::BufferValue(whole.handle, AL_SIZE), whole.size);
  EXPECT_NEAR(whole.duration, 3500, 30);
  const Loaded streamed = Streamed(path);
  ASSERT_TRUE(streamed.ok);
  EXPECT_EQ(streamed.size, 48000);
  // The two durations are found by separate loads, so they may differ by a millisecond of
  // rounding.
  EXPECT_NEAR(streamed.duration, whole.duration, 1);

  // A stream reads the same samples as the whole load, chunk by chunk.
  SoundStream stream;
  ASSERT_TRUE(stream.Init(path.c_str()));
  uint8_t chunk[kSoundStreamChunk];
  int64_t total = 0;
  for (uint32_t n; (n = stream.ReadChunk(chunk)) > 0;) total += n;
  EXPECT_EQ(total, whole.size);

  struct Bad {
    const char* name;
    std::string bytes;
    const char* line;
  } bad[] = {{"noise.ogg", Pattern(3000), "[Error] Load() failed! Cannot load data/sounds/t/noise.ogg!\n"},
             {"cut.ogg", ogg.substr(0, 60), "[Error] Load() failed! Cannot load data/sounds/t/cut.ogg!\n"},
             {"song.mp3", Pattern(100), "[Error] Load() failed! Unknown file type mp3!\n"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    boxes.boxes.clear();
    // The log is not cleared here because each expected line names its own file or type; the boxes
    // are, since exactly one per failure is counted.
    const Loaded l = Whole(Fixture(b.name, b.bytes));
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.handle, 0u);
    EXPECT_TRUE(log.Has(b.line));
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  EXPECT_FALSE(Streamed("data/sounds/t/song.mp3").ok);
  EXPECT_TRUE(log.Has("[Error] LoadSoundForStreaming() failed! Unknown file type mp3!\n"));
}

// 5.1 Vorbis as sox writes it plays as stereo of its own length.
TEST_F(SoundFilesTest, SixChannelOggIsMixedDownToStereo) {
  const std::string ogg = bm2test::ReadFile(bm2test::SourceDir() + "/tests/sound/fixtures/sox_six.ogg");
  ASSERT_FALSE(ogg.empty());
  const std::string path = Fixture("six.ogg", ogg);
  const Loaded whole = Whole(path);
  ASSERT_TRUE(whole.ok) << log.Text();
  EXPECT_EQ(soundtest::BufferValue(whole.handle, AL_CHANNELS), 2);
  // 2400 frames of 16-bit stereo at 4 bytes each; 300 ms for them means 8000 Hz. Counting the six
  // channels of the file would give three times the size.
  EXPECT_EQ(whole.size, 2400 * 4);
  EXPECT_EQ(whole.duration, 300);
  const Loaded streamed = Streamed(path);
  ASSERT_TRUE(streamed.ok);
  EXPECT_EQ(streamed.duration, 300);
  SoundStream stream;
  ASSERT_TRUE(stream.Init(path.c_str()));
  // The stream reports the channels it delivers, not those of the file, so whoever queues the
  // chunks picks the stereo format.
  EXPECT_EQ(stream.channels, 2);
  uint8_t chunk[kSoundStreamChunk];
  int64_t total = 0;
  for (uint32_t n; (n = stream.ReadChunk(chunk)) > 0;) total += n;
  EXPECT_EQ(total, whole.size);
  SoundManagerOpenAL::DeleteSoundBuffer(whole.handle);
}

// Ogg headers that lie about their lengths are refused before stb_vorbis
// reads them (no signed overflow, no gigabyte allocations); decoding any Ogg
// takes a bounded arena.
TEST_F(SoundFilesTest, OggHeadersThatLieAreRefused) {
  const std::string ogg = bm2test::ReadFile(bm2test::SourceDir() + "/data/sounds/music/win.ogg");
  // Finds the comment header by its packet type byte and "vorbis", 7 bytes in all. The vendor
  // length follows at +7, the vendor text at +11, then the comment count, then the length of the
  // first comment.
  const size_t comment = ogg.find("\x03vorbis");
  ASSERT_NE(comment, std::string::npos);
  auto with32 = [&](size_t at, uint32_t value) {
    std::string b = ogg;
    for (int i = 0; i < 4; ++i) b[at + i] = char((value >> (8 * i)) & 0xFF);
    return b;
  };
  // Only the low two bytes of the length are read, which is enough for a vendor text under 64 KiB.
  const uint32_t vendor = uint32_t(uint8_t(ogg[comment + 7])) | uint32_t(uint8_t(ogg[comment + 8])) << 8;
  const size_t count = comment + 11 + vendor;
  std::string channels = ogg;
  // In the identification header the channel count follows the 7-byte signature and a 4-byte
  // version, hence +11.
  channels[ogg.find("\x01vorbis") + 11] = 9;
  // The first codebook of the setup header claims 65535 dimensions and 2^24 - 1 entries.
  const size_t setup = ogg.find("\x05vorbis");
  ASSERT_NE(setup, std::string::npos);
  // Confirms that the first codebook starts where the patch below expects it; in a file laid out
  // differently the five bytes would hit something else.
  ASSERT_EQ(ogg.substr(setup + 8, 3), "BCV");
  std::string codebook = ogg;
  for (size_t i = setup + 11; i < setup + 16; ++i) codebook[i] = char(0xFF);
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"vendor.ogg", with32(comment + 7, 0x7FFFFFFF), "the comment header's lengths run past its end"},
      {"count.ogg", with32(count, 0x40000000), "the comment header's lengths run past its end"},
      {"comment.ogg", with32(count + 4, 0xFFFFFFF0), "the comment header's lengths run past its end"},
      {"channels.ogg", channels, "9 channels: the game plays 1 to 6"},
      {"cut.ogg", ogg.substr(0, comment + 20), "a page runs past the end of the file"},
      {"codebook.ogg", codebook, "its headers ask for more than 16 MiB of decoder memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    const std::string path = Fixture(c.name, c.bytes);
    // Made before the loads so that it covers them both. The limit allows one arena at its largest
    // plus the file's own bytes, so an allocation sized by a lying field would exceed it.
    bm2test::LargestAllocation largest;
    EXPECT_FALSE(Whole(path).ok);
    EXPECT_FALSE(Streamed(path).ok);
    EXPECT_TRUE(log.Has("[Error] Sound_OpenOgg(" + path + ") refused: " + c.why)) << log.Text();
    if (bm2test::LargestAllocation::Available()) {
      EXPECT_LT(largest.Bytes(), size_t(kOggMaxArenaBytes) + ogg.size());
    }
  }
  bm2test::LargestAllocation largest;
  const Loaded l = Whole(Fixture("good.ogg", ogg));
  EXPECT_TRUE(l.ok) << log.Text();
  if (bm2test::LargestAllocation::Available()) {
    EXPECT_LT(largest.Bytes(), size_t(4) << 20);
  }
}

// A sound named by an absolute path is read through the file manager: a
// FIFO is never opened, and a link inside a mod reaches nothing.
TEST_F(SoundFilesTest, SoundFilesGoThroughTheFileManager) {
  const std::string ogg = bm2test::ReadFile(bm2test::SourceDir() + "/data/sounds/music/win.ogg");
  for (const char* name : {"pipe.ogg", "pipe.wav"}) {
    SCOPED_TRACE(name);
    const std::string pipe = roots.user + "/" + name;
    // Opening a FIFO to read can block until a writer comes, so a loader that tried it could hang
    // the game; the watch reports whether anyone did.
    bm2test::FifoWatch fifo(pipe);
    EXPECT_FALSE(Whole(pipe).ok);
    EXPECT_FALSE(Streamed(pipe).ok);
    EXPECT_FALSE(fifo.Release()) << "the FIFO was opened";
  }
  const std::string inside = Fixture("win.ogg", ogg);
  roots.Install("mods/m1/mod.xml", "<Mod name=\"m1\"/>");
  // The first link leads to a valid sample of the game, so its refusal can only come from its
  // being a link and not from the content or the place it points to. The second leads out of the
  // game's folders.
  ASSERT_EQ(symlink((roots.install + "/" + inside).c_str(), (roots.install + "/mods/m1/link.ogg").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", (roots.install + "/mods/m1/passwd.ogg").c_str()), 0);
  Index();
  g_FileManager->ConfineReads(true);
  EXPECT_TRUE(Whole(inside).ok) << log.Text();
  for (const std::string& path : {roots.install + "/mods/m1/link.ogg", std::string("mods/m1/passwd.ogg")}) {
    SCOPED_TRACE(path);
    log.Clear();
    EXPECT_FALSE(Whole(path).ok);
    EXPECT_TRUE(log.Has("a link inside a mod: refused")) << log.Text();
  }
}

// A mod's sample that cannot be played gives way to the game's of its path,
// for the rest of the run and without a box, whole or streamed (the stream
// opens the game's file at each play); one only the mod has is refused for
// good: nothing plays it, nothing reads it again, no box.
TEST_F(SoundFilesTest, AModsRefusedSampleGivesWayToTheGamesWithoutABox) {
  // The game's samples have 400 bytes, the mod's 600 and 700, so the size alone tells whose file
  // was read. Each name covers one route: unreadable data, an unsupported depth, a first use by
  // streaming, and a file with no counterpart in the game.
  Wav good;
  good.samples = Pattern(400);
  Wav deep = good;  // a depth the device cannot take
  deep.bits = 24;
  deep.samples = Pattern(600);
  const std::string garbage = Pattern(700);
  for (const char* name : {"a.wav", "deep.wav", "s.wav"}) Data(std::string("sounds/t/") + name, good.Bytes());
  roots.Install("mods/m1/sounds/t/a.wav", garbage);
  roots.Install("mods/m1/sounds/t/deep.wav", deep.Bytes());
  roots.Install("mods/m1/sounds/t/s.wav", garbage);
  roots.Install("mods/m1/sounds/t/only.wav", garbage);
  roots.Index({"mods/m1"});
  const auto line = [](const char* reader, const char* name) {
    return std::string("[Warning] ") + reader + ": the mod \"mods/m1\" (mods/m1) gives mods/m1/sounds/t/" +
           name + ", which is refused: data/sounds/t/" + name + " is read in its place\n";
  };
  for (const char* name : {"a.wav", "deep.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("data/sounds/t/") + name;
    // The second use must succeed as quietly as the first: the refusal is remembered, so the count
    // of the warning stays at 1.
    for (int use = 0; use < 2; ++use) {
      const Loaded l = Whole(path);
      ASSERT_TRUE(l.ok) << log.Text();
      EXPECT_EQ(l.size, 400);  // the game's samples
      SoundManagerOpenAL::DeleteSoundBuffer(l.handle);
    }
    EXPECT_EQ(log.Count(line("LoadSound()", name)), 1) << log.Text();
  }
  const Loaded streamed = Streamed("data/sounds/t/s.wav");
  ASSERT_TRUE(streamed.ok) << log.Text();
  EXPECT_EQ(log.Count(line("LoadSoundForStreaming()", "s.wav")), 1) << log.Text();
  ASSERT_STREQ(Sound_FindStreamPath(streamed.handle), "data/sounds/t/s.wav");
  SoundStream stream;
  // Init is given the game path, which the index would lead to the mod's file; it reads the game's
  // because the registration above has already refused the other.
  ASSERT_TRUE(stream.Init("data/sounds/t/s.wav"));
  uint8_t chunk[kSoundStreamChunk];
  EXPECT_EQ(stream.ReadChunk(chunk), 400u);
  EXPECT_EQ(memcmp(chunk, good.samples.data(), 400), 0);

  const Loaded only = Whole("data/sounds/t/only.wav");
  EXPECT_FALSE(only.ok);
  EXPECT_EQ(only.handle, 0xFFFFFFFFu);  // not tried again
  EXPECT_TRUE(log.Has(
      "[Warning] LoadSound(): the mod \"mods/m1\" (mods/m1) gives mods/m1/sounds/t/only.wav, which is "
      "refused; the game has no data/sounds/t/only.wav to read in its place\n"))
      << log.Text();
  // Covers every load since the start of the test. The message after it is evaluated only on
  // failure, so front() is not called on an empty list.
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().second;

  // The game's own broken sample keeps its box.
  roots.Install("data/sounds/t/own.wav", garbage);
  // The file was added after the last indexing, so it has to be indexed before it can be found;
  // the mod stays in the list to show that its presence does not silence the game's own errors.
  roots.Index({"mods/m1"});
  EXPECT_EQ(Whole("data/sounds/t/own.wav").handle, 0u);
  EXPECT_TRUE(HasBoxWith("[Error] Load() failed! Cannot load data/sounds/t/own.wav!"));
}

TEST(SoundFilesWithoutDevice, NothingLoads) {
  uint32_t handle = 7;
  int32_t duration = 7, size = 7;
  EXPECT_FALSE(LoadSound("data/sounds/x.wav", &handle, &duration, &size));
  EXPECT_EQ(handle, 7u);  // untouched: no device, no work
  EXPECT_FALSE(LoadSoundForStreaming("data/sounds/x.wav", &handle, &duration, &size));
  // Unlike LoadSound, the streaming loader clears the handle before it gives up, so a caller sees
  // 0 and not its old value.
  EXPECT_EQ(handle, 0u);
}
}  // namespace
