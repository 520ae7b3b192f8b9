// stringvector: a list of texts the script and the engine hand each other.
#include "binding/groups.h"

namespace binding {

namespace {

std::size_t size(const StringVector& self)
{
    return self.size();
}

bool empty(const StringVector& self)
{
    return self.empty();
}

void clear(StringVector* self)
{
    self->clear();
}

void push(StringVector* self, std::string x)
{
    self->push_back(std::move(x));
}

std::string pop(StringVector* self)
{
    // Calling back() on an empty vector is undefined, so this case becomes an exception.
    if (self->empty())
        throw std::out_of_range("pop from empty vector");
    std::string last = std::move(self->back());
    self->pop_back();
    return last;
}

// A negative index counts from the end.
std::string& element(StringVector* self, int i)
{
    // The size is made signed before adding, so a negative result stays negative and is caught
    // below. With 3 elements, -1 gives 2, the last one, while -4 gives -1 and throws.
    long index = i < 0 ? static_cast<long>(self->size()) + i : i;
    if (index < 0 || index >= static_cast<long>(self->size()))
        throw std::out_of_range("vector index out of range");
    return (*self)[index];
}

// Returns a copy, which stays valid when the vector later changes.
std::string get(StringVector* self, int i)
{
    return element(self, i);
}

// Replaces an existing element only; growing the list takes push.
void set(StringVector* self, int i, std::string x)
{
    element(self, i) = std::move(x);
}

} // namespace

// The functions' first parameter is the vector itself, so it is left out of the argument names.
Group stringVectorGroup = Group().add(
    bindClass<StringVector>("stringvector", "std::vector< std::string >")
        .constructor<unsigned int>("size")
        .constructor<>()
        .constructor<unsigned int, const std::string&>("size value")
        .constructor<const StringVector&>("other")
        .method<&size>("size")
        .method<&empty>("empty")
        .method<&clear>("clear")
        .method<&push>("push", "x")
        .method<&pop>("pop")
        .method<&get>("get", "i")
        .method<&set>("set", "i x")
        .destructor());

} // namespace binding
