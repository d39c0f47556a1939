// CheckedArray: the main window's growable array of pointers to open documents, in tab order.
// It owns only its own storage, never what the elements point to.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <utility>

template <typename T>
class CheckedArray {
  public:
    CheckedArray() = default;
    CheckedArray(const CheckedArray&) = delete;
    CheckedArray& operator=(const CheckedArray&) = delete;

    int count() const { return m_count; }
    int capacity() const { return m_capacity; }

    // Appends; a full array grows by 100 elements.
    void add(T element) {
        if (m_count == m_capacity) {
            auto larger = std::make_unique<T[]>(static_cast<std::size_t>(m_capacity) + 100);
            for (int i = 0; i < m_count; ++i) larger[i] = std::move(m_items[i]);
            m_items = std::move(larger);
            m_capacity += 100;
        }
        m_items[m_count++] = std::move(element);
    }

    // Removes the element at i, shifting the following ones down; i outside 0..count-1 removes
    // nothing.
    void remove(int i) {
        if (i < 0 || i >= m_count) return;
        for (int k = i + 1; k < m_count; ++k) m_items[k - 1] = std::move(m_items[k]);
        m_items[--m_count] = T{};
    }

    // REQUIRES: 0 <= i < count() (checked by an assertion).
    T& operator[](int i) {
        assert(i >= 0 && i < m_count && "i < count");
        return m_items[i];
    }
    const T& operator[](int i) const {
        assert(i >= 0 && i < m_count && "i < count");
        return m_items[i];
    }

    // Position of the first element equal to e, or -1.
    int indexOf(const T& e) const {
        for (int i = 0; i < m_count; ++i)
            if (m_items[i] == e) return i;
        return -1;
    }

  private:
    int m_count = 0;
    int m_capacity = 0;
    std::unique_ptr<T[]> m_items;
};
