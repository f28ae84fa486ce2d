#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace core {

// A list that remembers whether it ever held an element. The stored state
// document tells a list that was never filled (null) from one that was
// emptied ([]), so the difference has to survive in memory too.
template <class T>
class List : private std::vector<T> {
  using Base = std::vector<T>;

public:
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::size_type;
  using typename Base::value_type;
  using Base::at;
  using Base::back;
  using Base::begin;
  using Base::cbegin;
  using Base::cend;
  using Base::clear;
  using Base::empty;
  using Base::end;
  using Base::erase;
  using Base::front;
  using Base::pop_back;
  using Base::rbegin;
  using Base::rend;
  using Base::reserve;
  using Base::size;
  using Base::operator[];

  List() = default;
  List(std::initializer_list<T> items) : Base(items), filled_(items.size() > 0) {}
  // A vector with elements makes a filled list; an empty one a never-filled list.
  List(std::vector<T> items) : Base(std::move(items)) { filled_ = !Base::empty(); }  // NOLINT
  template <class It>
  List(It first, It last) : Base(first, last) {
    filled_ = !Base::empty();
  }

  // An emptied list: empty, but written as [] rather than null.
  static List Emptied() {
    List l;
    l.filled_ = true;
    return l;
  }

  void push_back(const T& v) {
    Base::push_back(v);
    filled_ = true;
  }
  void push_back(T&& v) {
    Base::push_back(std::move(v));
    filled_ = true;
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    filled_ = true;
    return Base::emplace_back(std::forward<A>(a)...);
  }
  template <class... A>
  iterator insert(A&&... a) {
    filled_ = true;
    return Base::insert(std::forward<A>(a)...);
  }

  bool IsNil() const { return !filled_ && Base::empty(); }
  const std::vector<T>& Vec() const { return *this; }

  // Contents only: a never-filled and an emptied list compare equal, as the
  // engine treats both as empty.
  friend bool operator==(const List& a, const List& b) { return a.Vec() == b.Vec(); }

private:
  bool filled_ = false;
};

// A table keyed by text (byte order), remembering whether it was ever made;
// a table never made is written null.
template <class T>
class Table : private std::map<std::string, T> {
  using Base = std::map<std::string, T>;

public:
  using typename Base::const_iterator;
  using typename Base::iterator;
  using typename Base::key_type;
  using typename Base::mapped_type;
  using Base::at;
  using Base::begin;
  using Base::clear;
  using Base::contains;
  using Base::count;
  using Base::empty;
  using Base::end;
  using Base::erase;
  using Base::find;
  using Base::size;

  Table() = default;
  Table(std::initializer_list<std::pair<const std::string, T>> items) : Base(items), made_(true) {}

  static Table Made() {
    Table t;
    t.made_ = true;
    return t;
  }

  T& operator[](const std::string& k) {
    made_ = true;
    return Base::operator[](k);
  }
  template <class... A>
  auto insert_or_assign(const std::string& k, A&&... a) {
    made_ = true;
    return Base::insert_or_assign(k, std::forward<A>(a)...);
  }

  bool IsNil() const { return !made_ && Base::empty(); }
  const std::map<std::string, T>& Map() const { return *this; }
  friend bool operator==(const Table& a, const Table& b) { return a.Map() == b.Map(); }

private:
  bool made_ = false;
};

}  // namespace core
