// Reads the symbols of an area's static library (through nm) and fails when files of the area
// call each other in a loop: a file that uses a function or variable another file of the area
// defines depends on it, and those dependencies must run one way. Prints each loop with one
// use along each of its steps.
// Usage: callcheck NM ARCHIVE... Exit status 0 when no archive has a loop.
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string demangled(const std::string& name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || d == nullptr) return name;
    std::string s = d;
    std::free(d);
    return s;
}

struct archive {
    std::set<std::string> files;
    std::map<std::string, std::string> defined_in;         // symbol -> file
    std::map<std::string, std::set<std::string>> used_by;  // file -> symbols it needs
};

// `nm -A -P` lists "ARCHIVE[FILE]: SYMBOL TYPE [VALUE SIZE]" per symbol.
bool read_archive(const std::string& nm, const std::string& path, archive& a) {
    const std::string cmd = "'" + nm + "' -A -P '" + path + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return false;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t open = line.find('[');
        const size_t close = line.find("]: ", open);
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string file = line.substr(open + 1, close - open - 1);
        std::istringstream fields(line.substr(close + 3));
        std::string symbol, type;
        if (!(fields >> symbol >> type) || type.size() != 1) continue;
        a.files.insert(file);
        const char t = type[0];
        if (t == 'U') {
            a.used_by[file].insert(symbol);
        } else if (std::string("TDBRVWGSu").find(t) != std::string::npos) {
            a.defined_in.emplace(symbol, file);
        }
    }
    return true;
}

// The strongly connected groups of more than one file (Tarjan), each in the order found.
std::vector<std::vector<std::string>> loops(const std::map<std::string, std::map<std::string, std::string>>& edges,
                                            const std::set<std::string>& files) {
    std::map<std::string, int> index, low;
    std::set<std::string> on_stack;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> found;
    int next = 0;
    auto visit = [&](auto&& self, const std::string& v) -> void {
        index[v] = low[v] = next++;
        stack.push_back(v);
        on_stack.insert(v);
        if (const auto it = edges.find(v); it != edges.end())
            for (const auto& [w, _] : it->second) {
                if (!index.count(w)) {
                    self(self, w);
                    low[v] = std::min(low[v], low[w]);
                } else if (on_stack.count(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        if (low[v] != index[v]) return;
        std::vector<std::string> group;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            on_stack.erase(w);
            group.push_back(w);
        } while (w != v);
        if (group.size() > 1) found.push_back(group);
    };
    for (const std::string& f : files)
        if (!index.count(f)) visit(visit, f);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: callcheck NM ARCHIVE...\n";
        return 2;
    }
    int faults = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        archive a;
        if (!read_archive(argv[1], path, a)) {
            std::cout << path << ": nm cannot read it\n";
            ++faults;
            continue;
        }
        // file -> file it uses -> one symbol of the use
        std::map<std::string, std::map<std::string, std::string>> edges;
        for (const auto& [file, symbols] : a.used_by)
            for (const std::string& s : symbols)
                if (const auto d = a.defined_in.find(s); d != a.defined_in.end() && d->second != file)
                    edges[file].emplace(d->second, s);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        const std::vector<std::vector<std::string>> found = loops(edges, a.files);
        for (std::vector<std::string> group : found) {
            std::sort(group.begin(), group.end());
            std::cout << name << ": files that call each other in a loop:";
            for (const std::string& f : group) std::cout << " " << f;
            std::cout << "\n";
            for (const std::string& f : group)
                for (const auto& [to, s] : edges[f])
                    if (std::find(group.begin(), group.end(), to) != group.end())
                        std::cout << "  " << f << " uses " << demangled(s) << " of " << to << "\n";
            ++faults;
        }
        if (found.empty()) std::cout << name << ": " << a.files.size() << " files, no loop\n";
    }
    return faults == 0 ? 0 : 1;
}
