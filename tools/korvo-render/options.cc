// The command line: the help text, and the options parsed from tables.

#include "tools/korvo-render/options.h"

#include <cstdlib>

#include "tools/korvo-render/av_writer.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/y4m.h"

namespace korvo::render {

namespace {

// The size test has to come first: for a shorter text the subtraction would wrap around and
// compare would throw. Case counts, so ".y4m" does not match "CLIP.Y4M".
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Takes plain digits from 1 to `limit`: "640" passes, while "0", "+5", " 5" and "5k" do not. Nine
// digits at most keep strtol's result within a 32-bit long, so overflow needs no check of its own.
// On failure *value is left as it was.
bool ParsePositive(const std::string& text, int limit, int* value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (parsed <= 0 || parsed > limit) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Splits at the first 'x': "640x360" gives 640 and 360. In "640x360x2" the second part is "360x2",
// which the digit check refuses. *width may already be set when the height fails.
bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  return ParsePositive(text.substr(0, x), kY4mMaxSide, width) &&
         ParsePositive(text.substr(x + 1), kY4mMaxSide, height);
}

}  // namespace

const char* RendererName(RendererKind kind) {
  switch (kind) {
    case RendererKind::kDirect:
      return "direct";
    case RendererKind::kKey:
      return "key";
    case RendererKind::kMatting:
      return "matting";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point out a new kind left out here.
  return "?";
}

std::string HelpText() {
  // The text is written by hand and does not read kFlags or kValued, so a change to either table
  // has to be repeated here. The parts that depend on the build are appended according to
  // kHaveFfmpeg, in the order they are printed.
  std::string text = R"(usage: korvo-render (--demo | INPUT) [options]

Runs the library's renderers headlessly (Mesa EGL, no display): every frame goes in through
RenderFrame, is drawn with DrawFrame onto an off-screen surface, read back and composited
over a background the way the app's compositor shows a translucent surface.

input
)";
  if (kHaveFfmpeg) {
    text +=
        R"(  INPUT                 any video FFmpeg reads (MP4, MOV, WebM, MKV...; H.264, HEVC, VP9,
                        ProRes..., 8 or 10 bits, 4:2:0, 4:2:2 or 4:4:4), decoded to I420
                        in full-range BT.601 (see --as-phone)
  INPUT.y4m             YUV4MPEG2, 8-bit 4:2:0, read by the tool's own reader
)";
  } else {
    text +=
        R"(  INPUT.y4m             YUV4MPEG2, 8-bit 4:2:0 (C420, C420jpeg, C420paldv, C420mpeg2 or no C
                        tag); read one frame at a time (this build has
                        no FFmpeg: other video files need converting to .y4m first)
)";
  }
  text +=
      R"(  --demo                a built-in green-screen clip with its true alpha; the summary then
                        gives the matte's error (SAD, MSE) and a contact sheet is written

options
  --renderer NAME       matting (default): the four-pass green-screen matting renderer
                        key: the direct renderer's one-pass chroma key (green background mode)
                        direct: the direct renderer, plain YUV to RGB
  --size WxH            surface size, of the picture as shown (default: the frame size); the
                        picture is stretched to it
  --frames N            stop after N frames (default: all; the demo has 60)
  --background VALUE    #RRGGBB or a PNG file (scaled to the surface); default: a checkerboard
  --out DIR             write composited frames as DIR/frame_000001.png, ...
  --out FILE.y4m        write the composited frames as a YUV4MPEG2 video
)";
  if (kHaveFfmpeg) {
    text +=
        R"(  --out FILE.webm       the keyed subject on transparency: VP9 with alpha (straight colour,
                        the matte as alpha), for web pages
  --out FILE.mov        the same as ProRes 4444 with alpha, for editors
  --out FILE.mp4        the composited frames as H.264
  --out FILE.mkv        the same in Matroska, which takes nearly any audio codec as it is
                        (the video outputs carry the input's audio: copied where the
                        container takes its codec, else re-encoded, to Opus for WebM)
  --no-audio            leave the audio out
)";
  }
  if (kHaveFfmpeg) {
    text +=
        R"(  --as-phone            hand the decoded samples over with their own matrix and range, as
                        an app does; by default they are converted to full-range BT.601, the
                        reading the renderers are fixed to, so the picture keeps its colours
)";
  }
  text += R"(  --every K             with --out DIR, keep only every K-th frame (default 1)
  --sheet FILE.png      contact sheet: input | alpha | composite for a few frames
                        (the demo writes korvo-demo-sheet.png when this is not given)
  -y, --force           overwrite outputs that exist already (without it they are refused)
  --verbose             pass the library's own log lines through to stderr
  -h, --help            this text

Outputs appear only when the whole run succeeds (each is written under a temporary name; all
are renamed at the end, after every one has been closed cleanly). An output may not name the
input, nor two outputs the same file.
Exit status: 0 done, 1 bad input or a failure while rendering or writing, 2 usage error,
128 + the signal's number when stopped by SIGINT (130), SIGTERM or SIGHUP.

examples
  korvo-render --demo --sheet /tmp/sheet.png
)";
  if (kHaveFfmpeg) {
    text += R"(  korvo-render phone.mp4 --out keyed.webm --out keyed.mov --sheet sheet.png
  korvo-render phone.mp4 --background '#2050a0' --out composite.mp4 --frames 300
)";
  }
  text += R"(  korvo-render clip.y4m --background '#2050a0' --out /tmp/frames --every 10
  korvo-render clip.y4m --renderer key --size 360x640 --out keyed.y4m --frames 100
)";
  return text;
}

namespace {

// What the options given so far make.
struct Parsed {
  Options options;
  // The number in options.every cannot tell an explicit "--every 1" from the default of 1, and
  // CheckTogether has to know whether the option was given.
  bool have_every = false;
};

// The options that take no value: each sets one switch.
struct Flag {
  const char* name;
  const char* short_name;  // null: none
  // A pointer to member lets the constant table name a switch before there is an Options to set;
  // ParseOptions applies it to its own copy.
  bool Options::*field;
};
// A row here is all the parser needs for a new switch. --help is not among them because it ends
// the parsing instead of setting a field.
constexpr Flag kFlags[] = {
    {"--demo", nullptr, &Options::demo},         {"--no-audio", nullptr, &Options::no_audio},
    {"--as-phone", nullptr, &Options::as_phone}, {"--force", "-y", &Options::force},
    {"--verbose", nullptr, &Options::verbose},
};

bool SetRenderer(const std::string& value, Parsed* p, std::string* error) {
  if (value == "direct") {
    p->options.renderer = RendererKind::kDirect;
  } else if (value == "key") {
    p->options.renderer = RendererKind::kKey;
  } else if (value == "matting") {
    p->options.renderer = RendererKind::kMatting;
  } else {
    *error = "unknown renderer '" + value + "' (direct, key or matting)";
    return false;
  }
  return true;
}

bool SetSize(const std::string& value, Parsed* p, std::string* error) {
  // A width stored before a bad height does no harm: the error makes ParseOptions return without
  // copying these options out.
  if (ParseSize(value, &p->options.surface_width, &p->options.surface_height)) return true;
  *error = "bad --size '" + value + "' (expected WxH, each 1 to " + std::to_string(kY4mMaxSide) +
           ", for example 640x360)";
  return false;
}

bool SetFrames(const std::string& value, Parsed* p, std::string* error) {
  // The limit itself has nine digits, the most ParsePositive reads, so its length check does not
  // refuse any number within the limit that is written without leading zeros.
  if (ParsePositive(value, 100000000, &p->options.frames)) return true;
  *error = "bad --frames '" + value + "' (expected a number above 0)";
  return false;
}

bool SetEvery(const std::string& value, Parsed* p, std::string* error) {
  if (!ParsePositive(value, 100000000, &p->options.every)) {
    *error = "bad --every '" + value + "' (expected a number above 0)";
    return false;
  }
  // Only noted here, since the --out DIR it depends on may come later on the command line.
  p->have_every = true;
  return true;
}

bool SetBackground(const std::string& value, Parsed* p, std::string* error) {
  Options& o = p->options;
  // Only the name is looked at; the file is not opened here. A repeated --background replaces the
  // earlier choice, as `background` says which of the two values counts.
  if (EndsWith(value, ".png") || EndsWith(value, ".PNG")) {
    o.background = Options::Background::kImage;
    o.background_png = value;
  } else if (ParseHexColour(value, &o.background_rgb[0], &o.background_rgb[1],
                            &o.background_rgb[2])) {
    o.background = Options::Background::kColour;
  } else {
    *error = "bad --background '" + value + "' (expected #RRGGBB or a .png file)";
    return false;
  }
  return true;
}

// A video file through FFmpeg, one of each kind.
bool AddVideoOut(const std::string& value, AvOutputKind kind, Parsed* p, std::string* error) {
  // Needs a dot in `value`: without one rfind returns npos and substr throws. SetOut calls this
  // only after AvOutputKindFor has recognised the name.
  const std::string extension = value.substr(value.rfind('.'));
  // Refused here, with the reason, instead of letting the name fall through in SetOut and become a
  // directory called clip.mp4.
  if (!kHaveFfmpeg) {
    *error = "--out " + value + ": this korvo-render is built without FFmpeg " +
             "(KORVO_FFMPEG=OFF); it writes .y4m videos, PNG frames and sheets";
    return false;
  }
  // The kinds are worked out again from the stored names. keyed.webm and keyed.mov can be given
  // together, but a.webm and b.webm cannot.
  for (const std::string& other : p->options.out_videos) {
    AvOutputKind other_kind = AvOutputKind::kMp4;
    if (AvOutputKindFor(other, &other_kind) && other_kind == kind) {
      *error = "--out given twice for a " + extension + " video";
      return false;
    }
  }
  p->options.out_videos.push_back(value);
  return true;
}

// A video file, a .y4m, or else a directory of PNG frames.
bool SetOut(const std::string& value, Parsed* p, std::string* error) {
  // An empty string in out_y4m or out_dir means "not given", so an empty name could not be told
  // from a missing option.
  if (value.empty()) {
    *error = "--out needs a directory or a video file name";
    return false;
  }
  AvOutputKind kind = AvOutputKind::kMp4;
  // The order of the tests decides what a name means: first the kinds AvOutputKindFor knows, then
  // the refused extensions, then .y4m, and whatever remains is a directory.
  if (AvOutputKindFor(value, &kind)) return AddVideoOut(value, kind, p, error);
  // Without this list "--out clip.gif" would be taken for a directory of that name and filled with
  // PNG frames.
  for (const char* video : {".avi", ".gif", ".m4v", ".mpg", ".ts", ".png"}) {
    if (EndsWith(value, video)) {
      *error = "--out " + value + ": not a directory name, and videos are written as " +
               (kHaveFfmpeg ? ".webm or .mov (keyed, with alpha), .mp4, .mkv or .y4m"
                            : ".y4m (this build has no FFmpeg)");
      return false;
    }
  }
  Options& o = p->options;
  std::string* slot = EndsWith(value, ".y4m") ? &o.out_y4m : &o.out_dir;
  // One test serves both slots, so a .y4m video and a frame directory can be asked for in the same
  // run, but not two of either.
  if (!slot->empty()) {
    *error = "--out given twice for " +
             std::string(slot == &o.out_y4m ? "a .y4m video" : "a frame directory");
    return false;
  }
  *slot = value;
  return true;
}

bool SetSheet(const std::string& value, Parsed* p, std::string* error) {
  // The extension must be in lower case. Unlike --out, a second --sheet simply replaces the first.
  if (!EndsWith(value, ".png")) {
    *error = "--sheet needs a .png file name, got '" + value + "'";
    return false;
  }
  p->options.sheet = value;
  return true;
}

// The options that take a value (the next argument, or after '=').
struct Valued {
  const char* name;
  // A setter that returns false must have filled *error, because ParseOptions then returns kError
  // without adding a message.
  bool (*set)(const std::string& value, Parsed* p, std::string* error);
};
// Stands below the setters because it takes their addresses. The parser finds a new valued option
// through its row here.
constexpr Valued kValued[] = {
    {"--renderer", SetRenderer},     {"--size", SetSize}, {"--frames", SetFrames},
    {"--every", SetEvery},           {"--out", SetOut},   {"--sheet", SetSheet},
    {"--background", SetBackground},
};

// The input, given once.
bool SetInput(const std::string& name, Parsed* p, std::string* error) {
  // Both names go into the message, which helps when a file name with a space was not quoted: my
  // clip.mp4 arrives as "my" and "clip.mp4".
  if (!p->options.input.empty()) {
    *error = "more than one input: '" + p->options.input + "' and '" + name + "'";
    return false;
  }
  p->options.input = name;
  return true;
}

// What the options say together.
bool CheckTogether(const Parsed& p, std::string* error) {
  // Runs once all arguments are read, so the order they were given in makes no difference to these
  // checks.
  const Options& o = p.options;
  if (o.demo && !o.input.empty()) {
    *error = "give either --demo or an input file, not both";
    return false;
  }
  if (!o.demo && o.input.empty()) {
    *error = std::string("no input: give ") + (kHaveFfmpeg ? "a video file" : "a .y4m file") +
             " or --demo (see --help)";
    return false;
  }
  // A .y4m or other video output does not satisfy this: --every only thins out the PNG frames of a
  // directory.
  if (p.have_every && o.out_dir.empty()) {
    *error = "--every applies to --out DIR, which is not given";
    return false;
  }
  return true;
}

}  // namespace

// Goes through the arguments once, left to right, and stops at the first error. Everything is
// gathered in `parsed` and copied to *options only for kRun, so on kHelp and kError the caller's
// options are unchanged.
ParseResult ParseOptions(const std::vector<std::string>& args, Options* options,
                         std::string* error) {
  Parsed parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    // Tells "--out=", which gives an empty value, from a bare "--out", whose value is the next
    // argument.
    bool inline_value = false;
    // Only names starting with "--" are split, so an input called a=b.mp4 stays whole. The first
    // '=' counts: "--out=a=b" becomes "--out" with the value "a=b".
    if (name.compare(0, 2, "--") == 0) {
      const size_t equals = name.find('=');
      if (equals != std::string::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
        inline_value = true;
      }
    }
    const bool help = name == "-h" || name == "--help";
    const Flag* flag = nullptr;
    for (const Flag& f : kFlags) {
      if (name == f.name || (f.short_name != nullptr && name == f.short_name)) flag = &f;
    }
    if (help || flag != nullptr) {
      // A switch can only be turned on, so "--demo=1" is an error and the "1" is not silently
      // dropped.
      if (inline_value) {
        *error = name + " takes no value";
        return ParseResult::kError;
      }
      // Returns before CheckTogether, so --help works without an input. Arguments after it are not
      // looked at, but an error before it is reported first.
      if (help) return ParseResult::kHelp;
      parsed.options.*(flag->field) = true;
      continue;
    }
    const Valued* valued = nullptr;
    for (const Valued& v : kValued) {
      if (name == v.name) valued = &v;
    }
    // What is left is an option from the table, a dashed word that is refused, or an input name. A
    // lone "-" counts as a name.
    if (valued != nullptr) {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          *error = name + " needs a value (see --help)";
          return ParseResult::kError;
        }
        // Advancing i keeps the loop from reading the value again as an option or input. It is
        // taken as it stands, even if it starts with a dash.
        value = args[++i];
      }
      if (!valued->set(value, &parsed, error)) return ParseResult::kError;
    } else if (!name.empty() && name[0] == '-' && name != "-") {
      *error = "unknown option " + name + " (see --help)";
      return ParseResult::kError;
    } else if (!SetInput(name, &parsed, error)) {
      return ParseResult::kError;
    }
  }
  // The rules that span several options can be judged only now, with the last argument read.
  if (!CheckTogether(parsed, error)) return ParseResult::kError;
  *options = parsed.options;
  return ParseResult::kRun;
}

}  // namespace korvo::render
