// kuv_web: the companion command. Sets up the command line from a table of subcommands and
// hands the chosen one its parsed options; no exception leaves main.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "device.h"
#include "diff.h"
#include "exit_status.h"
#include "explain.h"
#include "extract.h"
#include "fit.h"
#include "messages.h"
#include "printable.h"
#include "serve.h"
#include "text.h"
#include "verify.h"

namespace {

// Every subcommand's options, filled in by the parser.
struct parsed_options {
  image_options image;
  extract_options extract;
  diff_options diff;
  explain_options explain;
  serve_options serve;
  device_options device;
  fit_options fit;
};

// A folder named by an option must be one that can be listed; otherwise the parser says why, in
// the words every subcommand uses.
CLI::Validator usable_folder() {
  return CLI::Validator(
      [](const std::string& path) {
        const std::string why =
            trouble_text(trouble_with(path, path_use::read_folder), path_use::read_folder);
        return why.empty() ? why : path + ": " + why;
      },
      "");
}

// A required image argument; its name says what it takes.
CLI::Option* image_argument(CLI::App& c, const char* name, std::string& into, const char* help) {
  return c.add_option(name, into, help)->required()->type_name("");
}

// --port and --bind, for the subcommands that listen.
void declare_listening(CLI::App& c, int& port, const char* port_help, std::string& bind,
                       const char* bind_help) {
  c.add_option("--port", port, port_help)
      ->type_name("PORT")
      ->check(CLI::Range(0, 65535).description(""))
      ->capture_default_str();
  c.add_option("--bind", bind, bind_help)
      ->type_name("ADDRESS")
      ->check(CLI::Validator(
          [](const std::string& s) { return s.empty() ? "an address is needed" : ""; }, ""))
      ->capture_default_str();
}

struct subcommand {
  const char* name;
  const char* help;
  const char* exit_status;  // the --help line of what each exit status means here
  void (*declare)(CLI::App& command, parsed_options& options);
  int (*run)(const parsed_options& options);
};

constexpr subcommand subcommands[] = {
    {"verify", "Check an image whole (trailer, header chain, every file's place, checksum)",
     "Exit status: 0 the image is whole and holds files, 1 it is damaged, holds no files or "
     "cannot be read, 2 usage error.",
     [](CLI::App& c, parsed_options& o) {
       image_argument(c, "IMAGE", o.image.image, "the image file");
     },
     [](const parsed_options& o) { return run_verify(o.image); }},
    {"list", "Check an image like verify, and list its files in the builder's format",
     "Exit status: 0 the image is whole and holds files, 1 it is damaged, holds no files or "
     "cannot be read, 2 usage error.",
     [](CLI::App& c, parsed_options& o) {
       image_argument(c, "IMAGE", o.image.image, "the image file");
     },
     [](const parsed_options& o) { return run_list(o.image); }},
    {"extract", "Check an image, then write its files under DIR (never over anything there)",
     "Exit status: 0 every file written, 1 the image is invalid or the extraction was refused or "
     "failed (nothing is left behind), 2 usage error.",
     [](CLI::App& c, parsed_options& o) {
       image_argument(c, "IMAGE", o.extract.image, "the image file");
       c.add_option("DIR", o.extract.dir, "the folder to write into, made if missing")
           ->required()
           ->type_name("");
     },
     [](const parsed_options& o) { return run_extract(o.extract); }},
    {"diff", "Compare two images file by file, by stored name, whatever their order",
     "Exit status: 0 both hold the same files, 1 they differ, 2 either is not a valid image, or "
     "a usage error.",
     [](CLI::App& c, parsed_options& o) {
       image_argument(c, "A", o.diff.first, "the first image")->type_name("IMAGE");
       image_argument(c, "B", o.diff.second, "the second image")->type_name("IMAGE");
     },
     [](const parsed_options& o) { return run_diff(o.diff); }},
    {"explain", "Tell which files of a data folder the builder packs, and why not the others",
     "Exit status: 0 nothing is left out, 1 a file is left out or DATA cannot be read, 2 usage "
     "error.",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("DATA", o.explain.data, "the data folder")
           ->type_name("DIR")
           ->capture_default_str();
       c.add_flag("--all", o.explain.all, "also list every file that will be packed");
     },
     [](const parsed_options& o) { return run_explain(o.explain); }},
    {"serve", "Serve the image over HTTP as the device will, to look at it in a browser",
     "Exit status: 0 stopped by Ctrl-C, 1 the image could not be served at the start or the "
     "address could not be listened on, 2 usage error.",
     [](CLI::App& c, parsed_options& o) {
       image_argument(c, "IMAGE", o.serve.image, "the image file");
       declare_listening(c, o.serve.port, "TCP port to listen on, 0 to 65535; 0 picks a free one",
                         o.serve.bind, "address to listen on");
       c.add_option("--data", o.serve.data,
                    "the data folder that explains names missing from the image (default: the "
                    "data folder beside the image's out folder)")
           ->type_name("DIR")
           ->check(usable_folder());
       c.add_option("--fill", o.serve.fill,
                    "a folder of sample dynamic regions: DIR/index.html replaces the region of "
                    "/index.html while it is served")
           ->type_name("DIR")
           ->check(usable_folder());
     },
     [](const parsed_options& o) { return run_serve(o.serve); }},
    {"device",
     "Serve the image from the emulated device: lwIP's web server on a Cortex-M3 under QEMU",
     "Exit status: 0 stopped by Ctrl-C, 1 the image is refused (here or by the firmware), the "
     "firmware or QEMU is missing, the port cannot be had or QEMU stops by itself, 2 an address "
     "QEMU cannot forward from, or a usage error.",
     [](CLI::App& c, parsed_options& o) {
       image_argument(c, "IMAGE", o.device.image, "the image file");
       declare_listening(c, o.device.port,
                         "TCP port QEMU forwards to the device's port 80, 0 to 65535; 0 picks a "
                         "free one",
                         o.device.bind, "IPv4 address QEMU listens on");
     },
     [](const parsed_options& o) { return run_device(o.device); }},
    {"fit", "Rewrite a site into a data folder that the builder packs whole, every link made right",
     "Exit status: 0 every file referred to made it into DEST, 1 one could not be carried or "
     "DEST could not be written, 2 SRC is no folder, DEST is not empty or lies inside SRC, the "
     "report's FILE cannot be written, or a usage error.",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("SRC", o.fit.src, "the site's folder (never changed)")
           ->required()
           ->type_name("DIR");
       c.add_option("DEST", o.fit.dest,
                    "the folder to write DEST/data and DEST/out into; missing or empty")
           ->required()
           ->type_name("DIR");
       c.add_option("--report", o.fit.report, "write the report to FILE instead of standard output")
           ->type_name("FILE");
       c.add_option("--inline-limit", o.fit.inline_limit,
                    "inline referenced files of other types up to N bytes")
           ->type_name("N")
           ->capture_default_str();
     },
     [](const parsed_options& o) { return run_fit(o.fit); }},
};

// The fewest edits (a character put in, left out or changed, two neighbours swapped) that make
// `a` into `b`.
std::size_t edits_between(const std::string& a, const std::string& b) {
  // d[i][j]: edits from a's first i characters to b's first j, three rows kept.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

// The subcommand a mistyped word was most likely meant to be: the one fewest edits away, if
// those are at most two and fewer than half the word; otherwise none.
const subcommand* nearest_subcommand(const std::string& word) {
  const subcommand* nearest = nullptr;
  std::size_t fewest = 3;
  for (const subcommand& s : subcommands) {
    const std::size_t n = edits_between(word, s.name);
    if (n < fewest && 2 * n < word.size()) {
      fewest = n;
      nearest = &s;
    }
  }
  return nearest;
}

int run(int argc, char** argv) {
  std::vector<std::string> args = utf8_arguments(argc, argv);
  CLI::App app("Know what the device will get from an image, before you flash it.", "kuv_web");
  app.set_version_flag("--version", std::string("kuv_web ") + KUV_WEB_VERSION);
  app.require_subcommand(1);
  // A path is never an option: "/images/a.bin" on Windows is a path, not the option "a.bin".
  // Subcommands made after this take the setting over; each is told again all the same.
  app.allow_windows_style_options(false);
  app.footer(
      "Exit status: 0 ok, 1 the check or the work failed, 2 usage error; each subcommand's "
      "--help tells what they mean there.\n"
      "Run kuv_web SUBCOMMAND --help for a subcommand's arguments.");
  // The parser's own messages quote the arguments: shown escaped, like every name.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return printable_name(e.what()) + "\nRun with --help for more information.\n";
  });
  parsed_options options;
  for (const subcommand& s : subcommands) {
    CLI::App* command = app.add_subcommand(s.name, s.help);
    command->allow_windows_style_options(false);
    command->footer(s.exit_status);
    s.declare(*command, options);
  }
  // A word that names no subcommand would otherwise only be told "a subcommand is required".
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
      std::none_of(std::begin(subcommands), std::end(subcommands),
                   [&](const subcommand& s) { return args[0] == s.name; })) {
    const subcommand* meant = nearest_subcommand(args[0]);
    const std::string hint =
        meant == nullptr ? std::string() : "; did you mean " + std::string(meant->name) + "?";
    std::fprintf(stderr,
                 "kuv_web: unknown subcommand %s%s\nRun with --help for more information.\n",
                 printable_name(args[0]).c_str(), hint.c_str());
    return STATUS_USAGE;
  }
  // The parser takes the arguments last first.
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? STATUS_OK : STATUS_USAGE;
  }
  for (const subcommand& s : subcommands) {
    if (app.got_subcommand(s.name)) return s.run(options);
  }
  return STATUS_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  int status = STATUS_FAILED;
  try {
    status = run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kuv_web: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kuv_web: stopped by an unexpected failure\n");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "kuv_web: cannot write the output\n");
    return STATUS_FAILED;
  }
  return status;
}
