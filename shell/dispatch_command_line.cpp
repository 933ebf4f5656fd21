/*
 * Pulls the files given after the convert-files switch out of a command line, also accepting the
 * two other switches declared here.
 */
#include "shell/dispatch_command_line.h"

#include <boost/program_options.hpp>

namespace po = boost::program_options;

std::vector<std::wstring> KoParseConvertFiles(const std::vector<std::wstring>& args) {
    po::options_description options;
    options.add_options()("native-skin", "no skins")("no-langs", "no language packs")(
        "convert-files", po::wvalue<std::vector<std::wstring>>()->multitoken(), "files to convert");
    try {
        po::variables_map values;
        po::store(po::wcommand_line_parser(args).options(options).run(), values);
        po::notify(values);
        if (values.count("convert-files")) return values["convert-files"].as<std::vector<std::wstring>>();
    } catch (const std::exception&) {
        // A rejected command line starts the program as one without files.
    }
    return {};
}
