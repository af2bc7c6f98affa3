// Which candidate addresses are substrings of the texts or of earlier candidates.
//
// A candidate l@d occurs in a text exactly where its "@" meets an "@" of the text with l
// ending the run of local-part characters before it and d starting the run of domain
// characters after it (no other character can be part of the occurrence). So each "@" of
// the texts and each candidate is a point: (its local run reversed, its domain run); and a
// candidate asks whether an earlier point has its reversed local part as a prefix of the
// first and its domain as a prefix of the second. In sorted order the strings with a given
// prefix form one range, which makes the question a rectangle in a grid of ranks, answered
// for all candidates together by divide and conquer over time with a Fenwick tree.
#include "analysis/substring_index.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <tuple>
#include <unordered_map>

namespace tattlo {

namespace {

bool IsLocalChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool IsDomainChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

struct Item {
  int x = 0, y = 0;    // the point: ranks of its two runs
  int x1 = 0, x2 = 0;  // the question's rectangle [x1, x2) x [y1, y2)
  int y1 = 0, y2 = 0;
  int candidate = -1;  // the candidate asking, or -1 for a point that asks nothing
};

class Fenwick {
 public:
  explicit Fenwick(size_t size) : tree_(size + 1, 0) {}
  void Add(int at, int delta) {
    for (size_t i = static_cast<size_t>(at) + 1; i < tree_.size(); i += i & (~i + 1)) {
      tree_[i] += delta;
    }
  }
  // Sum over [0, end).
  int Sum(int end) const {
    int sum = 0;
    for (size_t i = static_cast<size_t>(end); i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  std::vector<int> tree_;
};

// Ranks strings and finds the rank range of the strings that start with a prefix.
class RankedStrings {
 public:
  explicit RankedStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    order_.resize(strings_.size());
    std::iota(order_.begin(), order_.end(), 0);
    std::sort(order_.begin(), order_.end(),
              [this](int a, int b) { return strings_[a] < strings_[b]; });
    rank_.resize(strings_.size());
    for (size_t r = 0; r < order_.size(); ++r) rank_[order_[r]] = static_cast<int>(r);
  }
  int Rank(int index) const { return rank_[index]; }
  size_t Size() const { return strings_.size(); }
  // [first, last) of the ranks whose strings start with the string at `index`. Mostly the
  // neighbours in sorted order already tell; a long range is bisected.
  std::pair<int, int> PrefixRange(int index) const {
    const std::string& prefix = strings_[index];
    const auto starts = [&](int other) {
      return std::string_view(strings_[other]).starts_with(prefix);
    };
    const auto at = order_.begin() + rank_[index];
    auto begin = at;
    if (begin != order_.begin() && strings_[*(begin - 1)] == prefix) {
      begin = std::lower_bound(order_.begin(), at, prefix,
                               [this](int a, const std::string& p) { return strings_[a] < p; });
    }
    auto end = at + 1;
    for (int steps = 0; end != order_.end() && steps < 8 && starts(*end); ++steps) ++end;
    if (end != order_.end() && starts(*end)) end = std::partition_point(end, order_.end(), starts);
    return {static_cast<int>(begin - order_.begin()), static_cast<int>(end - order_.begin())};
  }

 private:
  std::vector<std::string> strings_;
  std::vector<int> order_;
  std::vector<int> rank_;
};

// Marks each question of items[mid, hi) that a point of items[lo, mid) answers.
void AnswerAcross(const std::vector<Item>& items, size_t lo, size_t mid, size_t hi, Fenwick& tree,
                  std::vector<bool>& found) {
  struct Edge {
    int x;
    int sign;
    size_t question;
  };
  std::vector<Edge> edges;
  for (size_t i = mid; i < hi; ++i) {
    const Item& q = items[i];
    if (q.candidate < 0 || found[static_cast<size_t>(q.candidate)]) continue;
    edges.push_back({q.x1, -1, i});
    edges.push_back({q.x2, +1, i});
  }
  if (edges.empty()) return;
  std::vector<size_t> points(mid - lo);
  std::iota(points.begin(), points.end(), lo);
  std::sort(points.begin(), points.end(),
            [&items](size_t a, size_t b) { return items[a].x < items[b].x; });
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.x < b.x; });
  std::vector<int> counts(hi - mid, 0);
  size_t added = 0;
  for (const Edge& edge : edges) {
    while (added < points.size() && items[points[added]].x < edge.x) {
      tree.Add(items[points[added]].y, 1);
      ++added;
    }
    const Item& q = items[edge.question];
    counts[edge.question - mid] += edge.sign * (tree.Sum(q.y2) - tree.Sum(q.y1));
  }
  for (size_t i = 0; i < added; ++i) tree.Add(items[points[i]].y, -1);
  for (size_t i = mid; i < hi; ++i) {
    if (counts[i - mid] > 0) found[static_cast<size_t>(items[i].candidate)] = true;
  }
}

void Answer(std::vector<Item>& items, size_t lo, size_t hi, Fenwick& tree,
            std::vector<bool>& found) {
  if (hi - lo < 2) return;
  const size_t mid = lo + (hi - lo) / 2;
  Answer(items, lo, mid, tree, found);
  Answer(items, mid, hi, tree, found);
  AnswerAcross(items, lo, mid, hi, tree, found);
}

}  // namespace

std::vector<bool> ContainedCandidates(const std::vector<std::string>& candidates,
                                      const std::vector<std::string_view>& texts) {
  std::vector<bool> contained(candidates.size(), false);
  // A repeated candidate is part of its first occurrence; only first ones go on.
  std::unordered_map<std::string_view, int> first;
  std::vector<int> distinct;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (first.emplace(candidates[i], static_cast<int>(i)).second) {
      distinct.push_back(static_cast<int>(i));
    } else {
      contained[i] = true;
    }
  }
  if (distinct.empty()) return contained;

  // Points in time order: the texts' addresses first, then the candidates in order.
  std::vector<std::string> lefts;
  std::vector<std::string> rights;
  std::vector<int> asking;  // the candidate of each point, -1 for the texts
  for (std::string_view text : texts) {
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
      size_t begin = at;
      while (begin > 0 && IsLocalChar(text[begin - 1])) --begin;
      size_t end = at + 1;
      while (end < text.size() && IsDomainChar(text[end])) ++end;
      if (begin == at || end == at + 1) continue;  // holds no candidate
      lefts.emplace_back(text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - at),
                         text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - begin));
      rights.emplace_back(text.substr(at + 1, end - at - 1));
      asking.push_back(-1);
    }
  }
  for (int i : distinct) {
    const std::string& candidate = candidates[static_cast<size_t>(i)];
    const size_t at = candidate.find('@');
    lefts.emplace_back(candidate.rbegin() + static_cast<std::ptrdiff_t>(candidate.size() - at),
                       candidate.rend());
    rights.emplace_back(candidate.substr(at + 1));
    asking.push_back(i);
  }
  const RankedStrings by_left(std::move(lefts));
  const RankedStrings by_right(std::move(rights));
  std::vector<Item> items(asking.size());
  for (size_t p = 0; p < items.size(); ++p) {
    Item& item = items[p];
    const int index = static_cast<int>(p);
    item.x = by_left.Rank(index);
    item.y = by_right.Rank(index);
    item.candidate = asking[p];
    if (item.candidate < 0) continue;
    std::tie(item.x1, item.x2) = by_left.PrefixRange(index);
    std::tie(item.y1, item.y2) = by_right.PrefixRange(index);
    // A run that no other point shares as a prefix leaves the candidate alone in its
    // rectangle: it is part of nothing, and need not ask (most distinct addresses).
    if (item.x2 - item.x1 <= 1 || item.y2 - item.y1 <= 1) item.candidate = -1;
  }
  Fenwick tree(by_right.Size());
  std::vector<bool> found(candidates.size(), false);
  Answer(items, 0, items.size(), tree, found);
  for (int i : distinct) contained[static_cast<size_t>(i)] = found[static_cast<size_t>(i)];
  return contained;
}

}  // namespace tattlo
