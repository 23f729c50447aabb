// Mods and particle templates: reading a particle library of 500 templates of
// 4 emitters (parse and read), and the check of 10 active mods of 1,000 files
// in one folder each (every pair compared, no conflict).
#include <benchmark/benchmark.h>

#include "core/filemanager.h"
#include "core/globals.h"
#include "core/options.h"
#include "common/mods/mods.h"
#include "common/particles/particletemplate.h"

#include <ftw.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// Times the reading of particle templates from XML and the file check over ten active mods. The
// particle text is built once per benchmark run, outside the timed loop, and both particle
// benchmarks parse the same text, so the gap between them is the cost of building and releasing
// the templates. The mods half works on real files: ModTree writes them under a temporary
// directory and makes that the working directory. This has to happen before the file manager
// starts and Mods scans, because the mod paths are relative.
std::string ParticleLibrary() {
  std::string text = "<Particles>\n";
  char line[1024];
  for (int t = 0; t < 500; ++t) {
    snprintf(line, sizeof(line), "<ParticleSystem name=\"fx_%03d\" clipRadius=\"2.5\" poolSize=\"8\">\n", t);
    text += line;
    for (int e = 0; e < 4; ++e) {
      // For e = 2 this writes em2 with emitCount 5 and smoke_2.dds. The result is about 600
      // characters, within the 1,024 of line; snprintf would cut longer text short and leave
      // broken XML.
      snprintf(line, sizeof(line),
               "<Emitter name=\"em%d\" shape=\"sphere\" emitCount=\"%d\" emitDelay=\"0.05\" loop=\"true\" "
               "spawnBoxSizeX=\"1.5\">\n"
               "<Particle lifetime=\"1.5\" lifetimeMax=\"2.5\"/>\n"
               "<Initial scale=\"0.5\" scaleMax=\"1.25\" orient=\"-45\" orientMax=\"45\"/>\n"
               "<Movement speedY=\"2\" speedYMax=\"3\" scaleStart=\"1\" scaleEnd=\"2\" rotationPerSec=\"30\"/>\n"
               "<Material mainTex=\"textures/fx/smoke_%d.dds\" colorize=\"FFCC8080\" fadeIn=\"0.1\" fadeOut=\"0.8\" "
               "blendMode=\"add\"><TextureAnimation frameWidth=\"64\" frameHeight=\"64\"/>"
               "<Masked maskTex=\"textures/fx/mask.dds\" uvScrollH1=\"0.5\"/></Material>\n"
               "</Emitter>\n",
               e, e + 3, e);
      text += line;
    }
    text += "</ParticleSystem>\n";
  }
  return text + "</Particles>\n";
}

void BM_ReadParticleLibrary(benchmark::State& state) {
  const std::string text = ParticleLibrary();
  for (auto _ : state) {
    tinyxml2::XMLDocument doc;
    doc.Parse(text.c_str(), text.size());
    std::vector<sParticleTemplate*> templates;
    // Reserved up front so that regrowth of the vector stays out of the figure.
    templates.reserve(500);
    for (const tinyxml2::XMLElement* e = doc.FirstChildElement("Particles")->FirstChildElement("ParticleSystem"); e;
         e = e->NextSiblingElement("ParticleSystem")) {
      auto* t = new sParticleTemplate();
      t->Load(e);
      templates.push_back(t);
    }
    benchmark::DoNotOptimize(templates.data());
    for (sParticleTemplate* t : templates) sParticleTemplate::DeleteEmitters(t);
  }
}
BENCHMARK(BM_ReadParticleLibrary)->Unit(benchmark::kMillisecond);

// The XML library's share of the above.
void BM_ParseParticleLibraryOnly(benchmark::State& state) {
  const std::string text = ParticleLibrary();
  for (auto _ : state) {
    tinyxml2::XMLDocument doc;
    doc.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(&doc);
  }
}
BENCHMARK(BM_ParseParticleLibraryOnly)->Unit(benchmark::kMillisecond);

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void Touch(const std::string& path, const char* text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fputs(text, f);
  fclose(f);
}

// mods/modN/mod.xml and mods/modN/entities/mN_fileNNNN.xml (10 x 1,000).
class ModTree {
 public:
  ModTree() {
    // mkdtemp() replaces the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char pattern[] = "/tmp/bm2bench-mods-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    root_ = pattern;
    mkdir((root_ + "/data").c_str(), 0700);
    mkdir((root_ + "/mods").c_str(), 0700);
    for (int m = 0; m < 10; ++m) {
      const std::string mod = root_ + "/mods/mod" + std::to_string(m);
      mkdir(mod.c_str(), 0700);
      Touch(mod + "/mod.xml", "<Mod name=\"bench\" gameVersion=\"1\"/>");
      mkdir((mod + "/entities").c_str(), 0700);
      for (int f = 0; f < 1000; ++f) {
        char file[64];
        // The mod number in the name, as in /entities/m3_file0042.xml, keeps a path from occurring
        // in two mods, so no conflict turns up.
        snprintf(file, sizeof(file), "/entities/m%d_file%04d.xml", m, f);
        Touch(mod + file, "<x/>");
      }
    }
    mkdir((root_ + "/user").c_str(), 0700);
    snprintf(g_UserFolder, sizeof(g_UserFolder), "%s/user", root_.c_str());
    if (chdir(root_.c_str()) != 0) abort();
  }
  ~ModTree() {
    if (chdir("/") != 0) return;
    // FTW_DEPTH visits a directory after its contents, which remove() needs, as it deletes only
    // empty directories; FTW_PHYS keeps the walk from following symbolic links.
    nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  // A copy would delete the same tree a second time.
  ModTree(const ModTree&) = delete;
  ModTree& operator=(const ModTree&) = delete;

 private:
  std::string root_;
};

void BM_ValidateActiveMods(benchmark::State& state) {
  ModTree tree;
  g_FileManager->Init();
  Mods mods;
  mods.Scan();
  if (mods.Count() != 10) state.SkipWithError("mods not found");
  for (auto _ : state) {
    state.PauseTiming();
    // Validation can take mods off this list, so it is refilled each time, with the clock paused,
    // to give every run the same ten.
    g_ActiveMods.Clear();
    for (int m = 0; m < 10; ++m) Options::AddActiveMod(("mods/mod" + std::to_string(m)).c_str());
    state.ResumeTiming();
    mods.ValidateActiveMods();
    benchmark::DoNotOptimize(g_ActiveMods.Count());
  }
  // Ten survivors show that the last run found no conflict among the 10 * 9 / 2 = 45 pairs.
  if (g_ActiveMods.Count() != 10) state.SkipWithError("a mod was removed");
  g_FileManager->ClearIndex();
}
BENCHMARK(BM_ValidateActiveMods)->Unit(benchmark::kMillisecond);
}  // namespace
