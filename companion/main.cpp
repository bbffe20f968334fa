// kuv_web: the companion command. Sets up the command line from a table of subcommands and
// hands the chosen one its parsed options; no exception leaves main.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "companion.h"
#include "device.h"
#include "explain.h"
#include "fit.h"
#include "printable.h"
#include "serve.h"
#include "text.h"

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

// --port and --bind, for the subcommands that listen.
void declare_listening(CLI::App& c, int& port, const char* port_help, std::string& bind,
                       const char* bind_help) {
  c.add_option("--port", port, port_help)->check(CLI::Range(0, 65535))->capture_default_str();
  c.add_option("--bind", bind, bind_help)
      ->check(CLI::Validator(
          [](const std::string& s) { return s.empty() ? "an address is needed" : ""; }, "ADDRESS"))
      ->capture_default_str();
}

struct subcommand {
  const char* name;
  const char* help;
  void (*declare)(CLI::App& command, parsed_options& options);
  int (*run)(const parsed_options& options);
};

constexpr subcommand subcommands[] = {
    {"verify", "Check an image whole (trailer, header chain, every file's place, checksum)",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("IMAGE", o.image.image, "the image file")->required();
     },
     [](const parsed_options& o) { return run_verify(o.image); }},
    {"list", "Check an image like verify, and list its files in the builder's format",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("IMAGE", o.image.image, "the image file")->required();
     },
     [](const parsed_options& o) { return run_list(o.image); }},
    {"extract", "Check an image, then write its files under DIR (never over anything there)",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("IMAGE", o.extract.image, "the image file")->required();
       c.add_option("DIR", o.extract.dir, "the folder to write into, made if missing")->required();
     },
     [](const parsed_options& o) { return run_extract(o.extract); }},
    {"diff", "Compare two images file by file, by stored name, whatever their order",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("A", o.diff.first, "the first image")->required();
       c.add_option("B", o.diff.second, "the second image")->required();
     },
     [](const parsed_options& o) { return run_diff(o.diff); }},
    {"explain", "Tell which files of a data folder the builder packs, and why not the others",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("DATA", o.explain.data, "the data folder")->capture_default_str();
       c.add_flag("--all", o.explain.all, "also list every file that will be packed");
     },
     [](const parsed_options& o) { return run_explain(o.explain); }},
    {"serve", "Serve the image over HTTP as the device will, to look at it in a browser",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("IMAGE", o.serve.image, "the image file")->required();
       declare_listening(c, o.serve.port, "TCP port to listen on; 0 picks a free one", o.serve.bind,
                         "address to listen on");
       c.add_option("--data", o.serve.data,
                    "the data folder that explains names missing from the image (default: the "
                    "data folder beside the image's out folder)")
           ->check(CLI::ExistingDirectory);
       c.add_option("--fill", o.serve.fill,
                    "a folder of sample dynamic regions: DIR/index.html replaces the region of "
                    "/index.html while it is served")
           ->check(CLI::ExistingDirectory);
     },
     [](const parsed_options& o) { return run_serve(o.serve); }},
    {"device",
     "Serve the image from the emulated device: lwIP's web server on a Cortex-M3 under QEMU",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("IMAGE", o.device.image, "the image file")->required();
       declare_listening(c, o.device.port,
                         "TCP port QEMU forwards to the device's port 80; 0 picks a free one",
                         o.device.bind, "IPv4 address QEMU listens on");
     },
     [](const parsed_options& o) { return run_device(o.device); }},
    {"fit", "Rewrite a site into a data folder that the builder packs whole, every link made right",
     [](CLI::App& c, parsed_options& o) {
       c.add_option("SRC", o.fit.src, "the site's folder (never changed)")->required();
       c.add_option("DEST", o.fit.dest,
                    "the folder to write DEST/data and DEST/out into; missing or empty")
           ->required();
       c.add_option("--report", o.fit.report,
                    "write the report to FILE instead of standard output");
       c.add_option("--inline-limit", o.fit.inline_limit,
                    "inline referenced files of other types up to this many bytes")
           ->capture_default_str();
     },
     [](const parsed_options& o) { return run_fit(o.fit); }},
};

int run(int argc, char** argv) {
  std::vector<std::string> args = utf8_arguments(argc, argv);
  CLI::App app("Know what the device will get from an image, before you flash it.", "kuv_web");
  app.set_version_flag("--version", std::string("kuv_web ") + KUV_WEB_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 ok, 1 the check or the work failed, 2 usage error.\n"
      "Run kuv_web SUBCOMMAND --help for a subcommand's arguments.");
  // The parser's own messages quote the arguments: shown escaped, like every name.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return printable_name(e.what()) + "\nRun with --help for more information.\n";
  });
  parsed_options options;
  for (const subcommand& s : subcommands) {
    CLI::App* command = app.add_subcommand(s.name, s.help);
    command->footer("Exit status: 0 ok, 1 the check or the work failed, 2 usage error.");
    s.declare(*command, options);
  }
  // A word that names no subcommand would otherwise only be told "a subcommand is required".
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' &&
      std::none_of(std::begin(subcommands), std::end(subcommands),
                   [&](const subcommand& s) { return args[0] == s.name; })) {
    std::fprintf(stderr, "kuv_web: unknown subcommand %s\nRun with --help for more information.\n",
                 printable_name(args[0]).c_str());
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
