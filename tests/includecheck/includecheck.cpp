// Reads the includes of a source tree laid out as src/ and fails on
//  - an include against the declared order of the areas (the folders of the system, app,
//    platform/pc, platform/host, platform/pas): one that is not of a lower area, or an area that
//    is not in the order,
//  - a cycle between areas,
//  - a file of the system reaching, through the headers it includes, a header that is neither
//    the tree's own nor the C++ standard library's (SDL, POSIX, libsndfile ...),
//  - a file of the emulated PC (platform/pc) including anything but itself and the standard
//    library.
// Usage: includecheck ROOT. Prints what it found; exit status 0 when the tree is clean.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a map from each source file's path, relative to the given root, to its area and the
// includes found in its text, then checks that map in three passes. The first tests the direct
// includes of each file and gathers the graph of areas along with one example include per edge.
// The second searches that graph for a cycle, and the third walks from each system file through
// the quoted headers it reaches. The passes share the file map unchanged and a fault counter that
// decides the exit status. Includes are matched as text without preprocessing, so one inside an
// inactive #if counts too.
const std::set<std::string> standard = {"algorithm",
                                        "any",
                                        "array",
                                        "atomic",
                                        "barrier",
                                        "bit",
                                        "bitset",
                                        "cassert",
                                        "cctype",
                                        "cerrno",
                                        "cfenv",
                                        "cfloat",
                                        "charconv",
                                        "chrono",
                                        "cinttypes",
                                        "climits",
                                        "clocale",
                                        "cmath",
                                        "codecvt",
                                        "compare",
                                        "complex",
                                        "concepts",
                                        "condition_variable",
                                        "coroutine",
                                        "csetjmp",
                                        "csignal",
                                        "cstdarg",
                                        "cstddef",
                                        "cstdint",
                                        "cstdio",
                                        "cstdlib",
                                        "cstring",
                                        "ctime",
                                        "cuchar",
                                        "cwchar",
                                        "cwctype",
                                        "deque",
                                        "exception",
                                        "execution",
                                        "expected",
                                        "filesystem",
                                        "format",
                                        "forward_list",
                                        "fstream",
                                        "functional",
                                        "future",
                                        "initializer_list",
                                        "iomanip",
                                        "ios",
                                        "iosfwd",
                                        "iostream",
                                        "istream",
                                        "iterator",
                                        "latch",
                                        "limits",
                                        "list",
                                        "locale",
                                        "map",
                                        "memory",
                                        "memory_resource",
                                        "mutex",
                                        "new",
                                        "numbers",
                                        "numeric",
                                        "optional",
                                        "ostream",
                                        "queue",
                                        "random",
                                        "ranges",
                                        "ratio",
                                        "regex",
                                        "scoped_allocator",
                                        "semaphore",
                                        "set",
                                        "shared_mutex",
                                        "source_location",
                                        "span",
                                        "sstream",
                                        "stack",
                                        "stdexcept",
                                        "stop_token",
                                        "streambuf",
                                        "string",
                                        "string_view",
                                        "syncstream",
                                        "system_error",
                                        "thread",
                                        "tuple",
                                        "type_traits",
                                        "typeindex",
                                        "typeinfo",
                                        "unordered_map",
                                        "unordered_set",
                                        "utility",
                                        "valarray",
                                        "variant",
                                        "vector",
                                        "version"};

// The areas from the bottom up. A file includes files of its own area and of the areas on lower
// lines only; areas on one line stand side by side and include nothing of each other.
const std::vector<std::vector<std::string>> order = {
    {"platform/pc"},                       // the emulated PC
    {"platform/host"},                     // host services
    {"platform/pas", "capture", "notes"},  // the mixer utility; the system's lowest areas
    {"analysis"},
    {"midi"},
    {"display"},
    {"driver"},
    {"app"},  // the entry point, above the system
};

// The program kept whole, which sees the host only through the platform.
const std::set<std::string> system_areas = {"capture", "notes", "analysis", "midi", "display", "driver"};

// The line of `area` in the order, -1 when it has none.
int rank_of(const std::string& area) {
    // The index of the line is the rank, so a larger number means higher up: "midi" gives 4, while
    // "capture" and "notes" both give 2.
    for (size_t i = 0; i < order.size(); ++i)
        if (std::find(order[i].begin(), order[i].end(), area) != order[i].end()) return static_cast<int>(i);
    // Callers must test for a negative result before comparing ranks, since -1 would otherwise
    // pass as lower than the bottom line.
    return -1;
}

struct include {
    std::string name;
    // True for <name>, false for "name". The checks look up angle names in the standard list and
    // quoted names among the tree's own files.
    bool angle;
};

struct source {
    std::string area;
    std::vector<include> includes;
};

// Takes the first folder as the area, or the first two under platform: "midi/a.cpp" gives "midi"
// and "platform/pc/a.h" gives "platform/pc". A file directly in the root gives "(top)" and one
// directly in platform gives "platform"; neither is in the order, so main reports such files. The
// path must use forward slashes.
std::string area_of(const std::string& rel) {
    const size_t slash = rel.find('/');
    if (slash == std::string::npos) return "(top)";
    const std::string first = rel.substr(0, slash);
    if (first != "platform") return first;
    const size_t second = rel.find('/', slash + 1);
    if (second == std::string::npos) return "platform";
    return rel.substr(0, second);
}

// False for app and the platform areas, so the last pass of main does not start from their files,
// though it still walks through their headers when a system file reaches them.
bool is_system(const std::string& area) { return system_areas.count(area) != 0; }

std::map<std::string, source> read_tree(const fs::path& root) {
    std::map<std::string, source> files;
    // Group 1 is the opening delimiter and group 2 the name. The anchor at the line start keeps
    // out a directive behind //, while blanks around the # are accepted.
    const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".h" && ext != ".cpp" && ext != ".hpp") continue;
        // The generic form has forward slashes on every platform, which area_of relies on and
        // which lets a quoted include name match a key of the map.
        const std::string rel = fs::relative(e.path(), root).generic_string();
        source s;
        s.area = area_of(rel);
        std::ifstream in(e.path());
        std::smatch m;
        // The match refers into the line, so both groups are copied out with str() before the next
        // getline overwrites it.
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, directive)) s.includes.push_back({m[2].str(), m[1].str() == "<"});
        files[rel] = s;
    }
    return files;
}

// A cycle in the area graph, as the list of areas along it (empty when there is none).
std::vector<std::string> find_cycle(const std::map<std::string, std::set<std::string>>& edges) {
    // Looking up an area that is not there yet inserts 0, which is what makes it count as unseen.
    std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> cycle;
    // Depth-first search that receives itself as a parameter, because a lambda cannot call itself
    // by name. It returns true as soon as a cycle is stored, and the callers then unwind without
    // visiting anything more.
    auto visit = [&](auto&& self, const std::string& a) -> bool {
        state[a] = 1;
        path.push_back(a);
        const auto it = edges.find(a);
        if (it != edges.end()) {
            for (const std::string& b : it->second) {
                if (state[b] == 1) {
                    // Meeting an area that is still on the path closes a cycle, and the part of
                    // the path before that area is dropped. With path a, b, c and an edge from c
                    // to b, the result is b, c, b. Repeating the first area makes each
                    // neighbouring pair an edge, which main needs to print the witnesses.
                    cycle.assign(std::find(path.begin(), path.end(), b), path.end());
                    cycle.push_back(b);
                    return true;
                }
                if (state[b] == 0 && self(self, b)) return true;
            }
        }
        // The path and state 1 must change together: an area left on either after its search ended
        // would make a later edge to it look like a cycle.
        path.pop_back();
        state[a] = 2;
        return false;
    };
    // Starts from each unseen area because the graph may fall into separate parts. Areas without
    // outgoing edges are not keys here, but they cannot lie on a cycle.
    for (const auto& [a, _] : edges)
        if (state[a] == 0 && visit(visit, a)) return cycle;
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: includecheck ROOT\n";
        return 2;
    }
    const fs::path root = argv[1];
    const std::map<std::string, source> files = read_tree(root);
    int faults = 0;

    std::map<std::string, std::set<std::string>> edges;
    // One example include for each pair of areas; emplace keeps the first one met, in the sorted
    // order of the files.
    std::map<std::pair<std::string, std::string>, std::string> witness;
    for (const auto& [rel, s] : files) {
        if (rank_of(s.area) < 0) {
            std::cout << rel << ": its area " << s.area << " is not in the order of the areas\n";
            ++faults;
        }
        for (const include& inc : s.includes) {
            // Quoted names count only when they equal a path from the root; angle names are
            // handled separately below.
            if (inc.angle || !files.count(inc.name)) continue;
            const std::string to = files.at(inc.name).area;
            if (s.area == "platform/pc" && to != "platform/pc") {
                std::cout << rel << ": the emulated PC includes \"" << inc.name << "\"\n";
                ++faults;
            }
            if (to == s.area) continue;
            // Equal ranks fail too: capture including notes compares 2 with 2 and is reported,
            // while display including midi compares 4 with 5 and passes. A file whose own area has
            // no rank was already reported above, and so is an unranked target when its own turn
            // comes.
            if (rank_of(s.area) >= 0 && rank_of(to) >= rank_of(s.area)) {
                std::cout << rel << " includes \"" << inc.name << "\": " << to << " is not below " << s.area << "\n";
                ++faults;
            }
            // Edges that break the order are recorded as well. Those that keep it always lead
            // downwards, so without the others no cycle between ranked areas could show up.
            edges[s.area].insert(to);
            witness.emplace(std::make_pair(s.area, to), rel + " includes \"" + inc.name + "\"");
        }
        // Direct includes are enough here, since each header of this area is itself a file of the
        // map and gets its own turn.
        if (s.area == "platform/pc")
            for (const include& inc : s.includes)
                if (inc.angle && !standard.count(inc.name)) {
                    std::cout << rel << ": the emulated PC includes <" << inc.name << ">\n";
                    ++faults;
                }
    }
    const std::vector<std::string> cycle = find_cycle(edges);
    if (!cycle.empty()) {
        std::cout << "cycle between areas:";
        for (size_t i = 0; i < cycle.size(); ++i) std::cout << (i ? " -> " : " ") << cycle[i];
        std::cout << "\n";
        // Stops one short of the end because each step reads a pair. The lookup finds an entry for
        // each pair, as edges and witness are filled together.
        for (size_t i = 0; i + 1 < cycle.size(); ++i) std::cout << "  " << witness[{cycle[i], cycle[i + 1]}] << "\n";
        ++faults;
    }

    // Every file of the system, with the headers it reaches.
    for (const auto& [rel, s] : files) {
        if (!is_system(s.area)) continue;
        // Serves both as the set of files already seen and as the links back to the starting file.
        std::map<std::string, std::string> via;  // header reached -> the file that includes it
        std::vector<std::string> todo = {rel};
        // Marks the starting file as seen, so a header that includes it back does not queue it
        // again; the empty string ends the chain.
        via[rel] = "";
        while (!todo.empty()) {
            const std::string f = todo.back();
            todo.pop_back();
            for (const include& inc : files.at(f).includes) {
                if (inc.angle) {
                    if (standard.count(inc.name)) continue;
                    std::cout << rel << " reaches <" << inc.name << ">";
                    // Follows the links back, so the header nearest the include is printed first.
                    // If a.cpp includes b.h, which includes c.h, which includes <x>, the line
                    // reads "through c.h through b.h". A direct include prints no "through" at
                    // all.
                    for (std::string at = f; !at.empty() && at != rel; at = via[at]) std::cout << " through " << at;
                    std::cout << "\n";
                    ++faults;
                    continue;
                }
                // Skipping headers already reached makes the walk end even when headers include
                // each other. It also means that only names present in the map are queued, which
                // the at() above depends on.
                if (!files.count(inc.name) || via.count(inc.name)) continue;
                via[inc.name] = f;
                todo.push_back(inc.name);
            }
        }
    }

    if (faults == 0) {
        // The second number counts areas that include some other area, not all areas of the tree.
        std::cout << files.size() << " files, " << edges.size()
                  << " areas with includes: each includes only areas below it, no cycle, no host header reached\n";
        for (const auto& [a, to] : edges) {
            std::cout << "  " << a << " ->";
            for (const std::string& b : to) std::cout << " " << b;
            std::cout << "\n";
        }
    }
    return faults == 0 ? 0 : 1;
}
