// Every shader text, exactly as its getter returns it, through glslang, the strict GLSL ES
// reference compiler: each text alone for its stage, each program's pair linked, with no error
// and no warning; and no node of the compiled trees at lowp. Mesa accepts more than GLSL ES 3.00
// allows and computes everything at 32 bits, so neither shows in the pixel suites.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image-matting/src/render/shaders.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};

// Runs glslangValidator with `args` (already quoted where needed).
Result Glslang(const std::string& args) {
  const std::string command = std::string("'") + KORVO_GLSLANG_VALIDATOR + "' " + args + " 2>&1";
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A scratch folder for the texts, removed with the object.
class TextDir {
 public:
  TextDir() {
    std::string templ = (fs::temp_directory_path() / "korvo-glslang-XXXXXX").string();
    path_ = mkdtemp(templ.data()) != nullptr ? templ : "";
  }
  ~TextDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TextDir(const TextDir&) = delete;
  TextDir& operator=(const TextDir&) = delete;

  // Writes `text` byte for byte; the extension (.vert, .frag) tells glslang the stage.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = (fs::path(path_) / name).string();
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// glslang names each input file on a line of its own and says nothing more when all is well;
// anything else is a warning or an error.
std::vector<std::string> Diagnostics(const std::string& output,
                                     const std::vector<std::string>& files) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    bool is_name = line.empty();
    for (const std::string& file : files) is_name = is_name || line == file;
    if (!is_name) lines.push_back(line);
  }
  return lines;
}

// Nodes of an AST dump (glslangValidator -i) whose own result is lowp, as "line: node". Symbols
// and each stage's "Linker Objects" are left out: a lowp value shows in the nodes that use it.
std::vector<std::string> LowpNodes(const std::string& dump) {
  static const std::regex kNode(R"(^\d+:([0-9?]+) +([^' ].*)\( *[a-z]+ lowp )");
  std::vector<std::string> nodes;
  std::istringstream in(dump);
  bool linker_objects = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Shader version:", 0) == 0) linker_objects = false;
    if (line.find("Linker Objects") != std::string::npos) linker_objects = true;
    if (linker_objects) continue;
    std::smatch match;
    if (std::regex_search(line, match, kNode)) {
      nodes.push_back("source line " + match[1].str() + ": " + match[2].str());
    }
  }
  return nodes;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

struct StageText {
  const char* name;
  std::string (*getter)();
  const char* extension;
};

const StageText kTexts[] = {
    {"Vertex", ostra::getVertexShader, "vert"},
    {"RGBAFragment", ostra::getRGBAFragmentShader, "frag"},
    {"Yuv2RgbVertex", ostra::getYuv2RgbVertexShader, "vert"},
    {"Yuv2RgbFragment", ostra::getYuv2RgbFragmentShader, "frag"},
    {"Yuv2RgbPairsFragment", ostra::getYuv2RgbPairsFragmentShader, "frag"},
    {"CutoutVertex", ostra::getCutoutVertexShader, "vert"},
    {"CutoutFragment", ostra::getCutoutFragmentShader, "frag"},
    {"RGBAExternalFragment", ostra::getRGBAExternalFragmentShader, "frag"},
    {"CutoutExternalFragment", ostra::getCutoutExternalFragmentShader, "frag"},
    {"EdgeSmoothVertex", ostra::getEdgeSmoothVertexShader, "vert"},
    {"EdgeSmoothFragment", ostra::getEdgeSmoothFragmentShader, "frag"},
    {"ErosionVertex", ostra::getErosionVertexShader, "vert"},
    {"ErosionFragment", ostra::getErosionFragmentShader, "frag"},
    {"MattingBandVertex", ostra::getMattingBandVertexShader, "vert"},
    {"MattingDistanceFragment", ostra::getMattingDistanceFragmentShader, "frag"},
    {"MattingCutout4Fragment", ostra::getMattingCutout4FragmentShader, "frag"},
    {"MattingErodeSmooth4Fragment", ostra::getMattingErodeSmooth4FragmentShader, "frag"},
    {"MattingErosion4Fragment", ostra::getMattingErosion4FragmentShader, "frag"},
};

class GlslangTextTest : public ::testing::TestWithParam<StageText> {};

TEST_P(GlslangTextTest, CompilesForItsStageWithoutAWordAndWithoutLowp) {
  const StageText& t = GetParam();
  TextDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.Write(std::string(t.name) + "." + t.extension, t.getter());

  const Result compiled = Glslang(Quoted(file));
  EXPECT_EQ(compiled.exit_code, 0) << compiled.output;
  EXPECT_EQ(Join(Diagnostics(compiled.output, {file})), "") << compiled.output;

  const Result tree = Glslang("-i " + Quoted(file));
  ASSERT_EQ(tree.exit_code, 0) << tree.output;
  EXPECT_NE(tree.output.find("Shader version: 300"), std::string::npos) << tree.output;
  EXPECT_EQ(Join(LowpNodes(tree.output)), "") << "arithmetic at lowp";
}

INSTANTIATE_TEST_SUITE_P(AllTexts, GlslangTextTest, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

struct Pair {
  const char* name;
  std::string (*vertex)();
  std::string (*fragment)();
};

const Pair kPairs[] = {
    {"PlainRgba", ostra::getVertexShader, ostra::getRGBAFragmentShader},
    {"Yuv2Rgb", ostra::getYuv2RgbVertexShader, ostra::getYuv2RgbFragmentShader},
    {"Yuv2RgbPairs", ostra::getYuv2RgbVertexShader, ostra::getYuv2RgbPairsFragmentShader},
    {"Cutout", ostra::getCutoutVertexShader, ostra::getCutoutFragmentShader},
    {"RgbaExternal", ostra::getVertexShader, ostra::getRGBAExternalFragmentShader},
    {"CutoutExternal", ostra::getCutoutVertexShader, ostra::getCutoutExternalFragmentShader},
    {"Erosion", ostra::getErosionVertexShader, ostra::getErosionFragmentShader},
    {"EdgeSmooth", ostra::getEdgeSmoothVertexShader, ostra::getEdgeSmoothFragmentShader},
    {"MattingDistance", ostra::getMattingBandVertexShader, ostra::getMattingDistanceFragmentShader},
    {"MattingCutout4", ostra::getMattingBandVertexShader, ostra::getMattingCutout4FragmentShader},
    {"MattingErodeSmooth4", ostra::getMattingBandVertexShader,
     ostra::getMattingErodeSmooth4FragmentShader},
    {"MattingErosion4", ostra::getMattingBandVertexShader, ostra::getMattingErosion4FragmentShader},
};

class GlslangProgramTest : public ::testing::TestWithParam<Pair> {};

TEST_P(GlslangProgramTest, PairLinksWithoutAWordAndWithoutLowp) {
  const Pair& p = GetParam();
  TextDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string vertex = dir.Write(std::string(p.name) + ".vert", p.vertex());
  const std::string fragment = dir.Write(std::string(p.name) + ".frag", p.fragment());

  const Result linked = Glslang("-l -i " + Quoted(vertex) + " " + Quoted(fragment));
  EXPECT_EQ(linked.exit_code, 0) << linked.output;
  EXPECT_EQ(linked.output.find("WARNING"), std::string::npos) << linked.output;
  EXPECT_EQ(linked.output.find("ERROR"), std::string::npos) << linked.output;
  EXPECT_EQ(Join(LowpNodes(linked.output)), "") << "arithmetic at lowp";
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, GlslangProgramTest, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

// The checks above against texts that must fail them, so that a check that has gone blind
// cannot pass.

TEST(GlslangCheckTest, RefusesWhatGlslEs300DoesNotHave) {
  TextDir dir;
  ASSERT_TRUE(dir.ok());
  // Sampler bindings in the text arrived with GLSL ES 3.10.
  const std::string file = dir.Write("binding.frag", R"(#version 300 es
precision highp float;
layout(binding = 0) uniform highp sampler2D image;
in vec2 tex_coord;
out vec4 color;
void main() { color = texture(image, tex_coord); }
)");
  const Result compiled = Glslang(Quoted(file));
  EXPECT_NE(compiled.exit_code, 0) << compiled.output;
  EXPECT_NE(Join(Diagnostics(compiled.output, {file})), "") << compiled.output;
}

TEST(GlslangCheckTest, RefusesAPairWhoseInterfaceDoesNotMatch) {
  TextDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string vertex = dir.Write("pair.vert", ostra::getCutoutVertexShader());
  const std::string fragment = dir.Write("pair.frag", R"(#version 300 es
precision highp float;
in vec3 tex_coord;
out vec4 color;
void main() { color = vec4(tex_coord, 1.0); }
)");
  const Result linked = Glslang("-l " + Quoted(vertex) + " " + Quoted(fragment));
  EXPECT_NE(linked.exit_code, 0) << linked.output;
}

TEST(GlslangCheckTest, FindsASumOfTapsAtLowp) {
  TextDir dir;
  ASSERT_TRUE(dir.ok());
  // Four taps added up; with the default sampler precision, lowp, as the smoothing text once did.
  const std::string body = R"(
uniform sampler2D tex_in;
in vec2 tex_coord;
out vec4 color;
void main() {
    float sum = texture(tex_in, tex_coord).a + texture(tex_in, tex_coord + vec2(0.1)).a
              + texture(tex_in, tex_coord - vec2(0.1)).a + texture(tex_in, tex_coord.yx).a;
    color = vec4(sum * 0.25);
}
)";
  const std::string file =
      dir.Write("lowp.frag", "#version 300 es\nprecision highp float;\n" + body);
  const Result tree = Glslang("-i " + Quoted(file));
  ASSERT_EQ(tree.exit_code, 0) << tree.output;
  const std::vector<std::string> nodes = LowpNodes(tree.output);
  ASSERT_FALSE(nodes.empty()) << tree.output;
  bool has_add = false;
  for (const std::string& node : nodes) has_add = has_add || node.find("add") != std::string::npos;
  EXPECT_TRUE(has_add) << Join(nodes);

  // The same text with its samplers at highp has none.
  const std::string fixed = dir.Write(
      "highp.frag", "#version 300 es\nprecision highp float;\nprecision highp sampler2D;\n" + body);
  const Result fixed_tree = Glslang("-i " + Quoted(fixed));
  ASSERT_EQ(fixed_tree.exit_code, 0) << fixed_tree.output;
  EXPECT_EQ(Join(LowpNodes(fixed_tree.output)), "");
}

}  // namespace
