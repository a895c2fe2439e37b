// sable: the command-line host of SableFrame. Parses the command line and runs one command.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "host/commands.h"
#include "host/host_text.h"
#include "host/station/station_command.h"
#include "platform/process_limits.h"

namespace sable::host {

namespace {

// Turns the command line into one set of option values per command and hands it to that command's
// Run function, whose result becomes the exit status. Main registers the subcommands with CLI11,
// binding each option to a local variable, turns away an unknown command name, parses, and then
// dispatches on the subcommand that was parsed. Usage errors pass through ParseErrorText, which
// rewords some of the library's messages, and end with kExitUsage. A std::exception that gets out
// of Main is reported by main and ends with kExitFailed.
constexpr char kDescription[] =
    "sable drives SableFrame the way a production host does: it reads the product configuration\n"
    "through the library's parser, and downloads to devices in boot mode on many ports at once\n"
    "(the shipped RookPlatform simulates them, or programs STM32 parts over serial lines).";

// Shared by products and show, so both spell these options alike. CLI11 keeps references to the
// fields and writes them during the parse, so options must outlive it; a field whose option is not
// given keeps the value it had.
void AddConfigOptions(CLI::App* command, ConfigOptions& options) {
  command->add_option("--config", options.config,
                      "Main configuration file; the further .xml files of its folder are read too "
                      "(default: config/SableConfig.xml beside the library)")
      ->type_name("PATH");
  command->add_option("--pac", options.pac, "A PAC configuration file read after it; its products are named PAC_<name>")
      ->type_name("FILE");
  command->add_flag("--json", options.json, "JSON on standard output instead of text");
}

// A whole number from 0 to most, in the host's own words.
CLI::Validator CountFromZeroTo(int most) {
  // The validator is kept by the option and runs during the parse, long after this call has
  // returned, so most is captured by value.
  return CLI::Validator(
      [most](std::string& input) -> std::string {
        // Nine digits at most keep std::stoi within int (999999999 is below 2147483647), so it
        // cannot throw on the next line. Signs, spaces and an empty text fail here too. With most
        // = 1000, "1000" passes, while "1001" and "-1" are refused.
        const bool digits = !input.empty() && input.size() <= 9 && input.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(input) > most) {
          return "\"" + input + "\" is not a whole number from 0 to " + std::to_string(most);
        }
        // An empty string is how a CLI11 validator says the value is accepted; a text that is not
        // empty becomes the error.
        return std::string();
      },
      "", "count");
}

// The argument library's own texts, for the few that do not say what to do.
std::string ParseErrorText(const CLI::ParseError& error, int argc) {
  // The tests below match the library's English wording. A message that matches none of them is
  // returned unchanged, so a different wording in the library costs only the friendlier text.
  const std::string text = error.what();
  if (argc < 2 || text.find("A subcommand is required") != std::string::npos) return "no command given";
  // "NAME: At Most 1 required but received 2": an option given twice.
  const size_t atMost = text.find(": At Most 1 required");
  // Keeps what stands before the match: "--pac: At Most 1 required but received 2" becomes "--pac
  // is given more than once: give it once".
  if (atMost != std::string::npos) return text.substr(0, atMost) + " is given more than once: give it once";
  const std::string unexpected = "The following argument was not expected: ";
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text is the stray argument itself.
  if (text.rfind(unexpected, 0) == 0) return Quoted(text.substr(unexpected.size())) + " is not an argument of this command";
  const std::string unexpectedMany = "The following arguments were not expected: ";
  if (text.rfind(unexpectedMany, 0) == 0) {
    return "these are not arguments of this command: " + text.substr(unexpectedMany.size());
  }
  return text;
}

}  // namespace

int Main(int argc, char** argv) {
  // A download to many ports holds a few files per port: the default soft limit of 1,024 would
  // fail ports of a large run.
  RaiseOpenFileLimit();
  CLI::App app(kDescription, "sable");
  // At least one and at most one subcommand: the parse fails without one, and no two of the
  // parsed() tests at the end of Main can both hold.
  app.require_subcommand(1, 1);
  app.footer("Run 'sable COMMAND --help' for a command's options. Start with: sable demo");
  // SABLE_VERSION must be a string literal, since it is joined to "sable " by literal
  // concatenation. The flag makes the parse throw CLI::CallForVersion, which is caught below.
  app.set_version_flag("--version", "sable " SABLE_VERSION, "Print the version and exit");

  // The option variables of all commands live in Main itself, because the parser writes to them by
  // reference during app.parse and the Run calls read them afterwards. Moving one into an inner
  // scope would leave its option with a dangling reference.
  ConfigOptions productsOptions;
  CLI::App* products = app.add_subcommand("products", "List every product with its scheme's file count and the file "
                                                      "that defined it");
  AddConfigOptions(products, productsOptions);

  ConfigOptions showOptions;
  std::string showProduct;
  CLI::App* show = app.add_subcommand("show", "Show a whole product: settings, scheme files with blocks and flags, "
                                              "NV items, chips, special strings, partitions");
  show->add_option("PRODUCT", showProduct, "Product name, as 'sable products' lists it")->required();
  AddConfigOptions(show, showOptions);

  // Not marked required, so it stays empty when no path is given, and RunCheck receives the empty
  // list.
  std::vector<std::string> checkPaths;
  bool checkJson = false;
  CLI::App* check = app.add_subcommand(
      "check", "Parse configuration files: the first error of each as file:line:column: message, then warnings; "
               "exit status 1 when a file has errors");
  check->add_option("PATH", checkPaths,
                    "Configuration files, or folders whose .xml files are checked in the order the library reads "
                    "them (default: the folder of the configuration beside the library)");
  check->add_flag("--json", checkJson, "The findings as JSON on standard output");

  DownloadOptions downloadOptions;
  CLI::App* download = app.add_subcommand(
      "download", "Download a product's files to ports: one observer per port, every port started, progress, "
                  "a summary per port; exit status 0 when every port succeeded");
  download->add_option("--product", downloadOptions.product, "Product name, as 'sable products' lists it")
      ->required()
      ->type_name("P");
  download->add_option("--ports", downloadOptions.ports, "Ports to download to: 1-8, or 1,3,5-7")
      ->required()
      ->type_name("LIST");
  download->add_option("--pac", downloadOptions.pac, "A PAC configuration file read after the main configuration")
      ->type_name("FILE");
  download->add_option("--config", downloadOptions.config,
                       "The main configuration; the library reads only its own, config/SableConfig.xml beside it, "
                       "so this may name only that file")
      ->type_name("PATH");
  download->add_flag("--verify", downloadOptions.verify,
                     "Compare what each device received (its store and manifest) with the input files");
  // Checked by a validator of its own, so that the message is in the host's words; fractions such
  // as 1.5 are accepted, and so is 0.
  download->add_option("--timeout", downloadOptions.timeout, "Fail a port that makes no progress for S seconds (default 30; 0: wait for ever)")
      ->type_name("S")
      ->check(CLI::Validator(
          [](std::string& input) -> std::string {
            char* end = nullptr;
            const double seconds = std::strtod(input.c_str(), &end);
            // strtod stops at the first character it cannot read, so end must stand on the
            // terminator: "30s" leaves it on the 's' and is refused. The comparison is written as
            // !(seconds >= 0.0) because NaN fails every ordered comparison; seconds < 0.0 would
            // let "nan" through.
            if (input.empty() || end == nullptr || *end != '\0' || !(seconds >= 0.0)) {
              return "\"" + input + "\" is not a number of seconds, 0 or more";
            }
            return std::string();
          },
          "", "seconds"));
  download->add_option("--retry", downloadOptions.retry, "Start each failed port again, on the same port, up to N times")
      ->type_name("N")
      ->check(CountFromZeroTo(1000));
  download->add_flag("--json", downloadOptions.json, "The summary as JSON on standard output");
  // A positional list that collects the words left over by the named options, in the order typed.
  // That order carries the meaning, and OMIT is stored here like any other word.
  download->add_option("FILE", downloadOptions.files,
                       "One input file per scheme file that takes one, in scheme order ('sable show' lists them); "
                       "OMIT leaves a file out")
      ->required();
  download->footer("Example: sable download --product SableDemo --ports 1-8 --verify fdl.bin fdl2.bin ...");

  // None of the demo options is required, so a bare 'sable demo' passes the parse.
  DemoOptions demoOptions;
  CLI::App* demo = app.add_subcommand(
      "demo", "Write sample images for the sample configuration's demo product and download them to 8 simulated "
              "ports with verification");
  demo->add_option("--ports", demoOptions.ports, "Ports to download to (default 1-8)")->type_name("LIST");
  demo->add_option("--images", demoOptions.images, "Folder for the sample images (default: demo-images beside the library)")
      ->type_name("DIR");
  demo->add_flag("--json", demoOptions.json, "The summary as JSON on standard output");

  station::StationOptions stationOptions;
  CLI::App* stationCommand = app.add_subcommand(
      "station", "Run a production station: on every port, wait for a part, program it (and verify it), record "
                 "it, wait for it to leave, again; until Ctrl-C, SIGTERM or --count parts");
  stationCommand->add_option("--product", stationOptions.product, "Product name, as 'sable products' lists it")
      ->required()
      ->type_name("P");
  stationCommand->add_option("--ports", stationOptions.ports, "The station's ports (slots): 1-8, or 1,3,5-7")
      ->required()
      ->type_name("LIST");
  stationCommand->add_option("--pac", stationOptions.pac, "A PAC configuration file read after the main configuration")
      ->type_name("FILE");
  stationCommand->add_flag("--verify", stationOptions.verify,
                           "Compare what each part received (the device's store) with the input files");
  // Uses the library's ready-made check, so a refused value is reported in the library's words
  // rather than those of the download command.
  stationCommand->add_option("--timeout", stationOptions.timeout, "Fail a part that makes no progress for S seconds")
      ->type_name("S")
      ->check(CLI::NonNegativeNumber);
  // The ull suffix on both bounds makes Range deduce one unsigned type for them. The bounds are
  // inclusive: 1000000000 passes and 1000000001 does not.
  stationCommand->add_option("--count", stationOptions.count, "End after N parts in all (default: run until stopped)")
      ->type_name("N")
      ->check(CLI::Range(0ull, 1000000000ull));
  stationCommand->add_option("--db", stationOptions.db,
                             "Results database: sqlite:PATH (default sqlite:station.db in the working folder) or "
                             "postgresql://USER@HOST/DB (Linux builds)")
      ->type_name("URL");
  stationCommand->add_option("--slot-names", stationOptions.slotNames,
                             "One name per port, in port order, separated by commas (default: [Slots] of "
                             "SableStation.ini beside sable, else slot-<port>)")
      ->type_name("NAMES");
  stationCommand->add_option("--station", stationOptions.station, "The station's name in every row (default: station)")
      ->type_name("NAME");
  stationCommand->add_option("--http", stationOptions.http, "Serve the dashboard at HOST:PORT (e.g. 127.0.0.1:8080)")
      ->type_name("HOST:PORT");
  // From the environment too: a command line is readable by every user of the machine.
  stationCommand->add_option("--http-token", stationOptions.httpToken,
                             "The token the dashboard asks of its clients (or SABLE_HTTP_TOKEN)")
      ->type_name("TOKEN")
      ->envname("SABLE_HTTP_TOKEN");
  stationCommand->add_flag("--http-allow-remote", stationOptions.httpAllowRemote,
                           "Let the dashboard listen on an address other than loopback (needs --http-token)");
  stationCommand->add_option("FILE", stationOptions.files,
                             "One input file per scheme file that takes one, in scheme order; OMIT leaves one out")
      ->required();
  stationCommand->footer("Example: sable station --product SableDemo --ports 1-8 --verify --db sqlite:line1.db fdl.bin ...");

  station::ResultsOptions resultsOptions;
  CLI::App* results = app.add_subcommand("results", "List the parts a station recorded, oldest first");
  results->add_option("--db", resultsOptions.db, "Results database, as for 'sable station' (default sqlite:station.db)")
      ->type_name("URL");
  results->add_option("--since", resultsOptions.since, "Only parts started at or after this UTC time (2026-12-24T08:00)")
      ->type_name("T");
  results->add_option("--slot", resultsOptions.slot, "Only parts of this slot name")->type_name("S");
  results->add_option("--station", resultsOptions.station, "Only parts of this station")->type_name("NAME");
  // An id of 0 or below is refused by the parse and never reaches RunResults.
  results->add_option("--log", resultsOptions.log, "Print the log kept with part ID instead")
      ->type_name("ID")
      ->check(CLI::PositiveNumber);
  results->add_flag("--json", resultsOptions.json, "JSON on standard output");
  results->add_flag("--csv", resultsOptions.csv, "CSV on standard output");

  // Checked ahead of the parse so that the message can name the mistyped word and list the
  // commands. A first argument that starts with '-', such as --help or --version, is left to the
  // parser.
  if (argc >= 2 && argv[1][0] != '-') {
    const std::string name = argv[1];
    bool known = false;
    // A new subcommand must be added to this list, to the message below, to the list in the error
    // handler and to the dispatch at the end. Missing here, it would be refused as unknown
    // although it is registered.
    for (CLI::App* sub : {products, show, check, download, demo, stationCommand, results}) {
      known = known || sub->get_name() == name;
    }
    if (!known) {
      PrintError("unknown command \"" + name + "\"; the commands are products, show, check, download, demo, station "
                 "and results; "
                 "run 'sable --help' for the usage");
      return kExitUsage;
    }
  }
  try {
    // The help and version requests arrive as exceptions derived from CLI::ParseError, so their
    // handlers must come before the general one, which would report them as usage errors. For them
    // app.exit prints the text and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string command;
    for (CLI::App* sub : {products, show, check, download, demo, stationCommand, results}) {
      // Points the hint at the right help: an error inside download gives 'sable download --help'.
      // When no subcommand was reached, command stays empty and the hint is 'sable --help'.
      if (sub->parsed()) command = " " + sub->get_name();
    }
    const std::string message = ParseErrorText(e, argc);
    PrintError(message + "; run 'sable" + command + " --help' for the usage");
    return kExitUsage;
  }

  if (products->parsed()) return RunProducts(productsOptions);
  if (show->parsed()) return RunShow(showProduct, showOptions);
  if (check->parsed()) return RunCheck(checkPaths, checkJson);
  if (download->parsed()) return RunDownload(downloadOptions);
  if (demo->parsed()) return RunDemo(demoOptions);
  if (stationCommand->parsed()) return station::RunStation(stationOptions);
  if (results->parsed()) return station::RunResults(resultsOptions);
  // Reached only if no subcommand was parsed, which require_subcommand already makes a parse
  // error; it gives every path a return value.
  return kExitUsage;
}

}  // namespace sable::host

int main(int argc, char** argv) {
  try {
    // Registration in Main runs outside its own try block, so an error there, such as an option
    // name added twice to one command, is caught here along with what the commands throw.
    return sable::host::Main(argc, argv);
  } catch (const std::exception& e) {
    sable::host::PrintError(std::string("unexpected failure: ") + e.what());
    return sable::host::kExitFailed;
  }
}
