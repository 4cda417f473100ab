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
#include <iterator>
#include <ostream>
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

// Indentation of an AST dump line after its "line:column" prefix; -1 for other lines.
int NodeDepth(const std::string& line, std::string* node) {
  static const std::regex kPrefix(R"(^\d+:[0-9?]+( +))");
  std::smatch match;
  if (!std::regex_search(line, match, kPrefix)) return -1;
  *node = match.suffix().str();
  return static_cast<int>(match[1].length());
}

// The precision a node's type names, "" when it names none (a constant, a sequence).
std::string NodePrecision(const std::string& node) {
  static const std::regex kPrecision(R"(\(.*\b(highp|mediump|lowp)\b)");
  std::smatch match;
  return std::regex_search(node, match, kPrecision) ? match[1].str() : "";
}

// What a fragment text takes as a texture coordinate below highp, as "line: what": each user
// input of the stage (every one of them is a coordinate in these texts), and the coordinate
// operand of every lookup (texture, texelFetch, textureLod, ...), the second child of its node,
// and every value that goes into it. Constants carry no precision and are exact at any.
std::vector<std::string> CoordinatesBelowHighp(const std::string& dump) {
  static const std::regex kLookup(R"(^(texture\w*) \()");
  static const std::regex kInput(R"(^'(\w+)' \( *(smooth |flat |centroid )*in )");
  std::vector<std::string> found;
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  bool linker_objects = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Linker Objects") != std::string::npos) linker_objects = true;
    std::string node;
    const int depth = NodeDepth(lines[i], &node);
    if (depth < 0) continue;
    std::smatch match;
    if (linker_objects) {
      if (std::regex_search(node, match, kInput) && NodePrecision(node) != "highp") {
        found.push_back("input '" + match[1].str() + "': " + node);
      }
      continue;
    }
    if (!std::regex_search(node, match, kLookup)) continue;
    const std::string name = match[1].str();
    if (name == "textureSize" || name == "textureQueryLevels") continue;
    // Children are the following lines two deeper, up to the first line no deeper than this;
    // the coordinate's operands follow it, deeper still. None of them may be below highp: a
    // constructor or a sum takes the highest precision of its operands, whatever one of them
    // has lost already.
    int child = 0;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string operand;
      const int operand_depth = NodeDepth(lines[j], &operand);
      if (operand_depth <= depth) break;
      if (operand_depth == depth + 2) ++child;
      if (child < 2) continue;
      if (child > 2) break;
      const std::string precision = NodePrecision(operand);
      if (!precision.empty() && precision != "highp") {
        found.push_back(lines[j].substr(0, lines[j].find(' ')) + " " + name + " at: " + operand);
        break;
      }
    }
  }
  return found;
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

void PrintTo(const StageText& t, std::ostream* out) { *out << t.name; }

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
    {"MattingColorFragment", ostra::getMattingColorFragmentShader, "frag"},
    {"MattingSurfaceFragment", ostra::getMattingSurfaceFragmentShader, "frag"},
    {"MattingLeanDistanceFragment", [] { return ostra::getMattingLeanDistanceFragmentShader(128); },
     "frag"},
    {"MattingLeanDistanceChromaBytesFragment",
     [] { return ostra::getMattingLeanDistanceChromaBytesFragmentShader(0); }, "frag"},
    {"MattingLeanCutoutFragment", ostra::getMattingLeanCutoutFragmentShader, "frag"},
    {"MattingLeanSurfaceFragment", ostra::getMattingLeanSurfaceFragmentShader, "frag"},
    {"UnitFilterTapFragment", ostra::getUnitFilterTapFragmentShader, "frag"},
    {"UnitFilterStoreFragment", ostra::getUnitFilterStoreFragmentShader, "frag"},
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
    {"MattingColor", ostra::getYuv2RgbVertexShader, ostra::getMattingColorFragmentShader},
    {"MattingSurface", ostra::getMattingBandVertexShader, ostra::getMattingSurfaceFragmentShader},
    {"MattingLeanDistance", ostra::getMattingBandVertexShader,
     [] { return ostra::getMattingLeanDistanceFragmentShader(0); }},
    {"MattingLeanDistanceChromaBytes", ostra::getMattingBandVertexShader,
     [] { return ostra::getMattingLeanDistanceChromaBytesFragmentShader(128); }},
    {"MattingLeanCutout", ostra::getMattingBandVertexShader,
     ostra::getMattingLeanCutoutFragmentShader},
    {"MattingLeanSurface", ostra::getMattingBandVertexShader,
     ostra::getMattingLeanSurfaceFragmentShader},
    {"UnitFilterTap", ostra::getMattingBandVertexShader, ostra::getUnitFilterTapFragmentShader},
    {"UnitFilterStore", ostra::getMattingBandVertexShader, ostra::getUnitFilterStoreFragmentShader},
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

// ---------------------------------------------------------------------------------------------
// Texture coordinates at highp. Phones run mediump as IEEE half precision, whose 11 bits stop
// reaching texel centres from 2048 texels across and mix in a neighbour's share well below that;
// the pixel suites compute everything at 32 bits and cannot see it.

std::vector<StageText> FragmentTexts() {
  std::vector<StageText> texts;
  for (const StageText& t : kTexts) {
    if (std::string(t.extension) == "frag") texts.push_back(t);
  }
  return texts;
}

class GlslangCoordinateTest : public ::testing::TestWithParam<StageText> {};

TEST_P(GlslangCoordinateTest, TakesEveryTextureCoordinateAtHighp) {
  const StageText& t = GetParam();
  TextDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.Write(std::string(t.name) + ".frag", t.getter());
  const Result tree = Glslang("-i " + Quoted(file));
  ASSERT_EQ(tree.exit_code, 0) << tree.output;
  // A text that samples nothing would pass blind.
  ASSERT_NE(tree.output.find("texture"), std::string::npos) << tree.output;
  EXPECT_EQ(Join(CoordinatesBelowHighp(tree.output)), "") << "coordinate below highp";
}

INSTANTIATE_TEST_SUITE_P(FragmentTexts, GlslangCoordinateTest, ::testing::ValuesIn(FragmentTexts()),
                         [](const auto& info) { return std::string(info.param.name); });

// The lists above hold every text the library has: each getter shaders.h declares is in kTexts
// under its own name for its own stage, and no other library source holds a text of its own.
TEST(GlslangTextListTest, HoldsEveryGetterOfTheLibrary) {
  std::ifstream header(std::string(KORVO_SOURCE_DIR) + "/image-matting/src/render/shaders.h");
  ASSERT_TRUE(header.good());
  const std::string text((std::istreambuf_iterator<char>(header)),
                         std::istreambuf_iterator<char>());
  static const std::regex kGetter(R"(std::string get(\w+)Shader\((int \w+)?\);)");
  int getters = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kGetter);
       it != std::sregex_iterator(); ++it) {
    ++getters;
    const std::string name = (*it)[1].str();
    const bool fragment = name.size() > 8 && name.compare(name.size() - 8, 8, "Fragment") == 0;
    const StageText* listed = nullptr;
    for (const StageText& t : kTexts) {
      if (name == t.name) listed = &t;
    }
    ASSERT_NE(listed, nullptr) << "get" << name << "Shader is not in kTexts";
    EXPECT_EQ(std::string(listed->extension), fragment ? "frag" : "vert") << name;
  }
  EXPECT_EQ(getters, static_cast<int>(std::size(kTexts)));
}

TEST(GlslangTextListTest, NoLibrarySourceButShadersCcHoldsAText) {
  static const std::regex kTextLine(
      R"((#version \d+|precision\s+(highp|mediump|lowp)\s+\w+\s*;|gl_Position\s*=))");
  std::vector<std::string> holders;
  int sources = 0;
  for (const char* folder : {"image-matting", "jni"}) {
    const fs::path root = fs::path(KORVO_SOURCE_DIR) / folder;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h" && ext != ".cpp")) continue;
      ++sources;
      if (entry.path().filename() == "shaders.cc") continue;
      std::ifstream file(entry.path());
      const std::string text((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
      if (std::regex_search(text, kTextLine)) holders.push_back(entry.path().string());
    }
  }
  EXPECT_GT(sources, 10);
  EXPECT_EQ(Join(holders), "");
}

// The coordinate check against texts that must fail it.
TEST(GlslangCheckTest, FindsATextureCoordinateBelowHighp) {
  TextDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* what;
    const char* text;
    const char* flagged;  // in the finding's line
  };
  const Case cases[] = {
      // The RGBA texts as they were: every float mediump, the input with it.
      {"mediump default", R"(#version 300 es
precision mediump float;
precision mediump sampler2D;
in vec2 v_texCoord;
uniform sampler2D image;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(image, v_texCoord); }
)",
       "v_texCoord"},
      // A highp default with a lower qualifier on the input.
      {"mediump input", R"(#version 300 es
precision highp float;
precision highp sampler2D;
in mediump vec2 tex_coord;
uniform sampler2D image;
out vec4 color;
void main() { color = texture(image, tex_coord + vec2(0.5)); }
)",
       "tex_coord"},
      // A highp input that reaches the lookup through a mediump value.
      {"mediump on the way", R"(#version 300 es
precision highp float;
precision highp sampler2D;
in vec2 tex_coord;
uniform sampler2D image;
out vec4 color;
void main() {
    mediump vec2 uv = tex_coord;
    color = textureLod(image, uv, 0.0);
}
)",
       "textureLod"},
      // An integer coordinate at mediump: 16 bits at least, no more promised.
      {"mediump texelFetch", R"(#version 300 es
precision highp float;
precision mediump int;
precision highp sampler2D;
uniform sampler2D image;
uniform int row;
out vec4 color;
void main() { color = texelFetch(image, ivec2(int(gl_FragCoord.x), row), 0); }
)",
       "textureFetch"},
  };
  for (const Case& c : cases) {
    const std::string file = dir.Write("coordinate.frag", c.text);
    const Result tree = Glslang("-i " + Quoted(file));
    ASSERT_EQ(tree.exit_code, 0) << c.what << "\n" << tree.output;
    const std::string found = Join(CoordinatesBelowHighp(tree.output));
    EXPECT_NE(found.find(c.flagged), std::string::npos) << c.what << "\n" << found;
  }

  // The first text with the input at highp and nothing else changed has none.
  const std::string fixed = dir.Write("fixed.frag", R"(#version 300 es
precision mediump float;
precision mediump sampler2D;
in highp vec2 v_texCoord;
uniform sampler2D image;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(image, v_texCoord); }
)");
  const Result fixed_tree = Glslang("-i " + Quoted(fixed));
  ASSERT_EQ(fixed_tree.exit_code, 0) << fixed_tree.output;
  EXPECT_EQ(Join(CoordinatesBelowHighp(fixed_tree.output)), "");
}

}  // namespace
