#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace core {

// A container shared by copies until one of them changes it. The engine
// works on values (every call takes the state and gives a new one, and each
// decision carries the whole rotation state to adopt), so most copies of the
// state's long lists (burn pools, the exact-time ledger, the pacing tables)
// are never changed: sharing them makes a copy cost its fields, not its
// contents.
//
// A reference into the container that outlives the call that gave it (an
// element, an iterator) would let a later copy see changes made through it,
// so handing one out makes the container this copy's own for good: its
// copies are then made whole, as a plain container's are.
//
// Copies may live on several threads (the player publishes its decision);
// the count of owners is atomic and a copy changes its contents in place
// only once it has seen every other owner let go.
template <class C>
class Shared {
public:
  Shared() = default;
  explicit Shared(C value) : p_(new node{1, std::move(value)}) {}
  Shared(const Shared& o) : p_(o.p_), pinned_(false) {
    if (!p_) return;
    if (o.pinned_) {
      p_ = new node{1, o.p_->value};
    } else {
      p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
  }
  Shared(Shared&& o) noexcept : p_(std::exchange(o.p_, nullptr)), pinned_(std::exchange(o.pinned_, false)) {}
  Shared& operator=(const Shared& o) {
    if (this != &o) {
      Shared copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Shared& operator=(Shared&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
      pinned_ = std::exchange(o.pinned_, false);
    }
    return *this;
  }
  ~Shared() { release(); }

  const C& get() const { return p_ ? p_->value : none(); }
  // The contents to change through an operation that keeps no reference.
  C& edit() {
    unshare();
    return p_->value;
  }
  // The contents to hand references into (see above).
  C& pin() {
    unshare();
    pinned_ = true;
    return p_->value;
  }
  // Whether both hold the very same contents.
  bool same(const Shared& o) const { return p_ == o.p_; }

private:
  struct node {
    std::atomic<long> refs;
    C value;
  };
  static const C& none() {
    static const C empty;
    return empty;
  }
  void unshare() {
    if (!p_) {
      p_ = new node{1, C()};
    } else if (p_->refs.load(std::memory_order_acquire) != 1) {
      node* own = new node{1, p_->value};
      release();
      p_ = own;
    }
  }
  void release() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    p_ = nullptr;
  }

  node* p_ = nullptr;
  bool pinned_ = false;
};

// A list that remembers whether it ever held an element. The stored state
// document tells a list that was never filled (null) from one that was
// emptied ([]), so the difference has to survive in memory too. Its
// elements are shared between copies (see Shared): read it through a const
// reference where it is only read.
template <class T>
class List {
  using V = std::vector<T>;

public:
  using value_type = T;
  using size_type = typename V::size_type;
  using iterator = typename V::iterator;
  using const_iterator = typename V::const_iterator;

  List() = default;
  List(std::initializer_list<T> items) : v_(V(items)), filled_(items.size() > 0) {}
  // A vector with elements makes a filled list; an empty one a never-filled list.
  List(std::vector<T> items) : filled_(!items.empty()) {  // NOLINT
    if (filled_) v_ = Shared<V>(std::move(items));
  }
  template <class It>
  List(It first, It last) : List(V(first, last)) {}

  // An emptied list: empty, but written as [] rather than null.
  static List Emptied() {
    List l;
    l.filled_ = true;
    return l;
  }

  const std::vector<T>& Vec() const { return v_.get(); }
  bool IsNil() const { return !filled_ && empty(); }

  size_type size() const { return Vec().size(); }
  bool empty() const { return Vec().empty(); }
  const_iterator begin() const { return Vec().begin(); }
  const_iterator end() const { return Vec().end(); }
  const_iterator cbegin() const { return Vec().begin(); }
  const_iterator cend() const { return Vec().end(); }
  auto rbegin() const { return Vec().rbegin(); }
  auto rend() const { return Vec().rend(); }
  const T& operator[](size_type i) const { return Vec()[i]; }
  const T& at(size_type i) const { return Vec().at(i); }
  const T& front() const { return Vec().front(); }
  const T& back() const { return Vec().back(); }

  // Element access that can change the list: it stops sharing for good.
  iterator begin() { return mine().begin(); }
  iterator end() { return mine().end(); }
  auto rbegin() { return mine().rbegin(); }
  auto rend() { return mine().rend(); }
  T& operator[](size_type i) { return mine()[i]; }
  T& at(size_type i) { return mine().at(i); }
  T& front() { return mine().front(); }
  T& back() { return mine().back(); }

  void push_back(const T& v) {
    v_.edit().push_back(v);
    filled_ = true;
  }
  void push_back(T&& v) {
    v_.edit().push_back(std::move(v));
    filled_ = true;
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    filled_ = true;
    return mine().emplace_back(std::forward<A>(a)...);
  }
  // Positions are taken by offset, so an iterator read from a shared list
  // still names the same place in this copy's own. They give nothing back:
  // an iterator handed out would have to stop the sharing.
  template <class... A>
  void insert(const_iterator pos, A&&... a) {
    filled_ = true;
    auto at = pos - begin_const();
    V& v = v_.edit();
    v.insert(v.begin() + at, std::forward<A>(a)...);
  }
  void erase(const_iterator pos) {
    auto at = pos - begin_const();
    V& v = v_.edit();
    v.erase(v.begin() + at);
  }
  void erase(const_iterator first, const_iterator last) {
    auto from = first - begin_const(), to = last - begin_const();
    V& v = v_.edit();
    v.erase(v.begin() + from, v.begin() + to);
  }
  // Replaces the element at i in this copy's own list.
  void Set(size_type i, T v) { v_.edit()[i] = std::move(v); }
  void pop_back() { v_.edit().pop_back(); }
  void clear() {
    if (!empty()) v_ = Shared<V>();
  }
  void reserve(size_type n) {
    if (n > Vec().capacity()) v_.edit().reserve(n);
  }

  // Contents only: a never-filled and an emptied list compare equal, as the
  // engine treats both as empty.
  friend bool operator==(const List& a, const List& b) { return a.v_.same(b.v_) || a.Vec() == b.Vec(); }

private:
  const_iterator begin_const() const { return Vec().begin(); }
  V& mine() { return v_.pin(); }

  Shared<V> v_;
  bool filled_ = false;
};

// A table keyed by text (byte order), remembering whether it was ever made;
// a table never made is written null. Shared between copies as List is.
template <class T>
class Table {
  using M = std::map<std::string, T>;

public:
  using key_type = std::string;
  using mapped_type = T;
  using iterator = typename M::iterator;
  using const_iterator = typename M::const_iterator;

  Table() = default;
  Table(std::initializer_list<std::pair<const std::string, T>> items) : m_(M(items)), made_(true) {}
  // A made table of the entries.
  explicit Table(std::map<std::string, T> entries) : made_(true) {
    if (!entries.empty()) m_ = Shared<M>(std::move(entries));
  }

  static Table Made() {
    Table t;
    t.made_ = true;
    return t;
  }

  const std::map<std::string, T>& Map() const { return m_.get(); }
  bool IsNil() const { return !made_ && empty(); }

  size_t size() const { return Map().size(); }
  bool empty() const { return Map().empty(); }
  const_iterator begin() const { return Map().begin(); }
  const_iterator end() const { return Map().end(); }
  const_iterator find(const std::string& k) const { return Map().find(k); }
  bool contains(const std::string& k) const { return Map().contains(k); }
  size_t count(const std::string& k) const { return Map().count(k); }
  const T& at(const std::string& k) const { return Map().at(k); }

  // Access that can change the table: it stops sharing for good.
  iterator begin() { return m_.pin().begin(); }
  iterator end() { return m_.pin().end(); }
  iterator find(const std::string& k) { return m_.pin().find(k); }
  T& at(const std::string& k) { return m_.pin().at(k); }
  T& operator[](const std::string& k) {
    made_ = true;
    return m_.pin()[k];
  }

  template <class V>
  void insert_or_assign(const std::string& k, V&& v) {
    made_ = true;
    m_.edit().insert_or_assign(k, std::forward<V>(v));
  }
  size_t erase(const std::string& k) { return contains(k) ? m_.edit().erase(k) : 0; }
  void clear() {
    if (!empty()) m_ = Shared<M>();
  }

  friend bool operator==(const Table& a, const Table& b) { return a.m_.same(b.m_) || a.Map() == b.Map(); }

private:
  Shared<M> m_;
  bool made_ = false;
};

}  // namespace core
