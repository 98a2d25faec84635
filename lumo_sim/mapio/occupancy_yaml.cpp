/*
 * Reads a map_server YAML into an OccupancyYaml, refusing a file with missing, malformed or
 * contradictory fields. read_occupancy_yaml() checks the size, loads the text and hands the parsed
 * document to read_fields(), which takes each field through a helper that checks its type and
 * range. The helpers throw Fault without knowing the file; the outer function turns that and the
 * YAML library's exceptions into MapError with the file's name.
 */
#include "mapio/occupancy_yaml.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

#include "world/map.h"

namespace lumo_sim::mapio {

namespace {

// A fault of the file, without its name.
struct Fault {
    std::string what;
};

// A scalar as a message shows it: quoted, and cut short.
std::string shown(const YAML::Node& node) {
    if (!node.IsScalar()) return node.IsSequence() ? "a list" : "a mapping";
    std::string text = node.Scalar();
    constexpr std::size_t kMost = 40;
    if (text.size() > kMost) text = text.substr(0, kMost) + "...";
    // Control characters such as line breaks become spaces, so the message stays on one line.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return "\"" + text + "\"";
}

const YAML::Node required(const YAML::Node& doc, const std::string& key) {
    // Looking a key up in a const node does not add it to the document. An absent key and one with
    // an empty value are treated alike.
    const YAML::Node node = doc[key];
    if (!node.IsDefined() || node.IsNull()) throw Fault{key + " is missing"};
    return node;
}

double number_of(const YAML::Node& node, const std::string& what) {
    double value = 0.0;
    // YAML has spellings for infinity and not-a-number that decode as doubles; isfinite() refuses
    // them, so later arithmetic and comparisons see ordinary numbers.
    if (!node.IsScalar() || !YAML::convert<double>::decode(node, value) || !std::isfinite(value)) {
        throw Fault{what + " is not a number: " + shown(node)};
    }
    return value;
}

double number(const YAML::Node& doc, const std::string& key) {
    return number_of(required(doc, key), key);
}

bool negate_of(const YAML::Node& doc) {
    const YAML::Node node = required(doc, "negate");
    int as_int = 0;
    bool as_bool = false;
    // The integer is tried first, then the boolean words. A 2 decodes as an integer but is neither
    // 0 nor 1, fails as a boolean too and ends in the fault.
    if (node.IsScalar() && YAML::convert<int>::decode(node, as_int) && (as_int == 0 || as_int == 1))
        return as_int == 1;
    if (node.IsScalar() && YAML::convert<bool>::decode(node, as_bool)) return as_bool;
    throw Fault{"negate must be 0, 1, true or false, not " + shown(node)};
}

double threshold(const YAML::Node& doc, const std::string& key) {
    const double value = number(doc, key);
    // Both ends are allowed.
    if (value < 0.0 || value > 1.0) {
        std::ostringstream text;
        text << key << " must be from 0 to 1, not " << value;
        throw Fault{text.str()};
    }
    return value;
}

OccupancyYaml read_fields(const YAML::Node& doc, const std::filesystem::path& file) {
    if (!doc.IsMap())
        throw Fault{"not a map description (a YAML mapping with image, resolution, ...)"};
    OccupancyYaml yaml;
    const YAML::Node image = required(doc, "image");
    if (!image.IsScalar() || image.Scalar().empty()) throw Fault{"image is not a file name"};
    yaml.image = image.Scalar();
    const std::filesystem::path image_path{yaml.image};
    // A relative image path is taken from the YAML's folder, not the working directory:
    // maps/a.yaml naming a.pgm leads to maps/a.pgm.
    yaml.image_file = image_path.is_absolute() ? image_path : file.parent_path() / image_path;

    yaml.resolution_m = number(doc, "resolution");
    // Zero or less would leave the image without an extent to cover with cells.
    if (yaml.resolution_m <= 0.0) {
        std::ostringstream text;
        text << "resolution must be above 0 (metres per pixel), not " << yaml.resolution_m;
        throw Fault{text.str()};
    }
    const YAML::Node origin = required(doc, "origin");
    if (!origin.IsSequence() || origin.size() != 3) {
        throw Fault{"origin must be [x, y, yaw] (metres, metres, radians), not " + shown(origin)};
    }
    yaml.origin_x_m = number_of(origin[0], "origin's x");
    yaml.origin_y_m = number_of(origin[1], "origin's y");
    yaml.origin_yaw_rad = number_of(origin[2], "origin's yaw");

    yaml.rule.negate = negate_of(doc);
    yaml.rule.occupied_thresh = threshold(doc, "occupied_thresh");
    yaml.rule.free_thresh = threshold(doc, "free_thresh");
    // Equal thresholds are refused too, though OccupancyRule::free() itself compares against
    // free_thresh alone.
    if (yaml.rule.free_thresh >= yaml.rule.occupied_thresh) {
        std::ostringstream text;
        text << "free_thresh (" << yaml.rule.free_thresh << ") must be below occupied_thresh ("
             << yaml.rule.occupied_thresh << ")";
        throw Fault{text.str()};
    }
    // mode is the one optional field; left out, the rule keeps its Trinary default. The names are
    // matched exactly, so "Raw" is refused.
    if (const YAML::Node mode = doc["mode"]; mode.IsDefined() && !mode.IsNull()) {
        const std::string name = mode.IsScalar() ? mode.Scalar() : "";
        if (name == "trinary") {
            yaml.rule.mode = OccupancyMode::Trinary;
        } else if (name == "scale") {
            yaml.rule.mode = OccupancyMode::Scale;
        } else if (name == "raw") {
            yaml.rule.mode = OccupancyMode::Raw;
        } else {
            throw Fault{"mode must be trinary, scale or raw, not " + shown(mode)};
        }
    }
    return yaml;
}

}  // namespace

OccupancyYaml read_occupancy_yaml(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::error_code ec;
    // Asked before reading, so an oversized file is turned away without being loaded; this also
    // reports a missing file with the system's reason.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw MapError(0, 0, name + ": cannot read map: " + ec.message());
    if (size > kMaxYamlBytes) {
        throw MapError(0, 0,
                       name + ": map description is larger than " +
                           std::to_string(kMaxYamlBytes / 1024) + " KiB");
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) throw MapError(0, 0, name + ": cannot read map");
    try {
        return read_fields(YAML::Load(text.str()), file);
    } catch (const Fault& fault) {
        throw MapError(0, 0, name + ": " + fault.what);
    } catch (const YAML::ParserException& e) {
        // The library counts lines and columns from 0, messages from 1. This handler has to stand
        // before the one for YAML::Exception, its base class, or the position would be lost.
        throw MapError(e.mark.line + 1, e.mark.column + 1,
                       name + ": malformed YAML at line " + std::to_string(e.mark.line + 1) +
                           ", column " + std::to_string(e.mark.column + 1) + ": " + e.msg);
    } catch (const YAML::Exception& e) {
        throw MapError(0, 0, name + ": malformed YAML: " + e.msg);
    }
}

}  // namespace lumo_sim::mapio
