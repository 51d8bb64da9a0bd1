// What a decoder module costs a run that cannot use it: the program copied to a prefix of its
// own, with libsndfile's module missing, of version 1, cut short or not a shared object at
// all. Each run reports the file up to its duration and says in one line why it cannot name
// the encoding, naming the module's file and the loader's words; none crashes. A-law and u-law
// play with no module at all.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/capture_home.h"
#include "support/child_process.h"
#include "support/encoded_wave.h"
#include "support/expected_output.h"
#include "support/level_wave.h"
#include "support/wave_builder.h"

namespace wavetest {
namespace {

const std::string kBuildDir = BUILD_DIR;
const std::string kModuleDir = MODULE_DIR;  // in the build tree

// The module folder below a prefix, as below the build tree.
std::string ModuleFolder() {
    return kModuleDir.substr(kBuildDir.size() + 1);
}

BoundedRun RunTool(const std::string& program, const std::vector<std::string>& arguments) {
    return RunBounded({program, arguments, {}}, std::chrono::seconds(60));
}

// The built program in `home`'s prefix/bin, with an empty module folder beside it.
class CopiedProgram {
  public:
    explicit CopiedProgram(const CaptureHome& home)
        : home_(home), modules_(home.Path() + "/prefix/" + ModuleFolder()) {
        RunTool("/bin/mkdir", {"-p", home.Path() + "/prefix/bin", modules_});
        RunTool("/bin/cp", {Waveplayer({}).program, home.Path() + "/prefix/bin/waveplayer"});
    }
    std::string Module(const std::string& file) const { return modules_ + "/" + file; }
    // The module's path as the program finds it from its own folder.
    std::string Tried(const std::string& file) const {
        return home_.Path() + "/prefix/bin/../" + ModuleFolder() + "/" + file;
    }
    // A module of the build, copied into the prefix.
    void CopyModule(const std::string& built, const std::string& as) const {
        RunTool("/bin/cp", {built, Module(as)});
    }
    BoundedRun Play(const std::string& path) const {
        return RunBounded({home_.Path() + "/prefix/bin/waveplayer", {path}, home_.Environment()},
                          std::chrono::seconds(60));
    }

  private:
    const CaptureHome& home_;
    std::string modules_;
};

struct ModuleCase {
    const char* name;
    // Sets up sndfile.so in the prefix; returns the end of the reason after the file's name.
    std::string (*setUp)(const CopiedProgram& program);
};

void PrintTo(const ModuleCase& c, std::ostream* out) {
    *out << c.name;
}

const ModuleCase kModuleCases[] = {
    {"Missing",
     [](const CopiedProgram&) {
         return std::string(": cannot open shared object file: No such file or directory");
     }},
    {"OfVersionOne",
     [](const CopiedProgram& program) {
         program.CopyModule(VERSION_ONE_MODULE, "sndfile.so");
         return std::string(
             ": undefined symbol: waveplayer_decoder_v2 (a module of another version than 2)");
     }},
    {"OfVersionOneUnderTheNewEntry",
     [](const CopiedProgram& program) {
         program.CopyModule(VERSION_ONE_TABLE_MODULE, "sndfile.so");
         return std::string(": its table is of version 1, not 2");
     }},
    {"CutShort",
     [](const CopiedProgram& program) {
         program.CopyModule(SNDFILE_MODULE, "sndfile.so");
         RunTool("/usr/bin/truncate", {"-s", "9000", program.Module("sndfile.so")});
         return std::string(": the file is cut short: it holds 9000 of the ");
     }},
    {"NeedsALibraryThatIsNotThere",
     [](const CopiedProgram& program) {
         program.CopyModule(MODULE_NEEDING_A_LIBRARY, "sndfile.so");
         return std::string(
             ": libwaveplayer_test_dependency.so: cannot open shared object file: No such file "
             "or directory");
     }},
    {"NotASharedObject",
     [](const CopiedProgram& program) {
         RunTool("/bin/sh", {"-c", "echo garbage > " + program.Module("sndfile.so")});
         return std::string(": file too short");
     }},
};

class ModuleLoadTest : public testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleLoadTest, TheReasonNamesTheFileAndTheLoadersWords) {
    CaptureHome home;
    CopiedProgram program(home);
    const std::string words = GetParam().setUp(program);
    const std::string path =
        home.Write("case.wav", EncodedWave(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1, 8000, 8000));
    BoundedRun run = program.Play(path);
    ASSERT_FALSE(run.killed);
    EXPECT_EQ(run.exitStatus, 0) << "the run ends by itself";
    EXPECT_EQ(run.output, OpeningLine(path) +
                              "\n--  File Information --\n\nduration\t\t: 0h 0min 1s (1.000 s)\n" +
                              kWaitAndDone);
    EXPECT_TRUE(IsOneLineStartingWith(run.errors,
                                      ReasonStart(path, "no driver can name format tag 0x0002: " +
                                                            program.Tried("sndfile.so") + words)))
        << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleLoadTest, testing::ValuesIn(kModuleCases),
                         [](const testing::TestParamInfo<ModuleCase>& info) {
                             return std::string(info.param.name);
                         });

// Expanded by the program itself, as libsndfile expands them.
TEST(ModuleLoadTest, ALawAndULawPlayWithNoModuleAtAll) {
    for (int subtype : {SF_FORMAT_ALAW, SF_FORMAT_ULAW}) {
        SCOPED_TRACE(subtype);
        CaptureHome home;
        CopiedProgram program(home);
        const Bytes file = EncodedWave(SF_FORMAT_WAV | subtype, 2, 8000, 4000);
        BoundedRun run = program.Play(home.Write("case.wav", file));
        EXPECT_EQ(run.errors, "");
        const std::string done = kWaitAndDone;
        EXPECT_EQ(run.output.substr(run.output.size() - std::min(run.output.size(), done.size())),
                  done);
        int channels = 0;
        const std::vector<int> heard = AtSixteenBits(DecodedFrames(home.CapturePath(), &channels));
        const std::vector<std::int16_t> expected = DecodeShorts(file);
        EXPECT_EQ(channels, 2);
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(), expected.begin(), expected.end()));
    }
}

}  // namespace
}  // namespace wavetest
