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
    if (self->empty())
        throw std::out_of_range("pop from empty vector");
    std::string last = std::move(self->back());
    self->pop_back();
    return last;
}

// A negative index counts from the end.
std::string& element(StringVector* self, int i)
{
    long index = i < 0 ? static_cast<long>(self->size()) + i : i;
    if (index < 0 || index >= static_cast<long>(self->size()))
        throw std::out_of_range("vector index out of range");
    return (*self)[index];
}

std::string get(StringVector* self, int i)
{
    return element(self, i);
}

void set(StringVector* self, int i, std::string x)
{
    element(self, i) = std::move(x);
}

} // namespace

ClassInfo stringVectorClass =
    classInfo<StringVector>("stringvector", {"size", "empty", "clear", "push", "pop", "get", "set"}, {});

const std::vector<Command> stringVectorCommands = {
    overloaded("new_stringvector",
               {
                   constructor<StringVector>("new_stringvector"),
                   constructor<StringVector, unsigned int>("new_stringvector", "size"),
                   constructor<StringVector, const StringVector&>("new_stringvector", "other"),
                   constructor<StringVector, unsigned int, const std::string&>("new_stringvector", "size value"),
               },
               {
                   "std::vector< std::string >::vector(unsigned int)",
                   "std::vector< std::string >::vector()",
                   "std::vector< std::string >::vector(unsigned int,std::string const &)",
                   "std::vector< std::string >::vector(std::vector< std::string > const &)",
               }),
    function<&size>("stringvector_size", "self"),
    function<&empty>("stringvector_empty", "self"),
    function<&clear>("stringvector_clear", "self"),
    function<&push>("stringvector_push", "self x"),
    function<&pop>("stringvector_pop", "self"),
    function<&get>("stringvector_get", "self i"),
    function<&set>("stringvector_set", "self i x"),
    destructor<StringVector>("delete_stringvector"),
    classCommandRow(stringVectorClass),
};

} // namespace binding
