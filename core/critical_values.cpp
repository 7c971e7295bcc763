#include "core/critical_values.h"

#include <cmath>

// d is formed in a wider integer so that an extreme negative count cannot overflow; wherever
// n - 3 - order fits an int the value is the same. The quotient form keeps NaN at d = 0, where a
// library tanh of the infinite argument would give 1.
void critical_r_value_of_order(int num_observations, double z, int order, double& value)
{
    const double d = static_cast<double>(static_cast<long long>(num_observations) - 3 - order);
    const double q = 1.0 / d;
    const double s = std::sqrt(q) * z;
    const double e = std::exp(2.0 * s);
    value = (e - 1.0) / (e + 1.0);
}

void critical_r_values(int num_observations, double z, double& order0, double& order1, double& order2)
{
    critical_r_value_of_order(num_observations, z, 0, order0);
    critical_r_value_of_order(num_observations, z, 1, order1);
    critical_r_value_of_order(num_observations, z, 2, order2);
}

void critical_r_values(int num_observations, double z, double& order0, double& order1, double& order2,
                       double& order3)
{
    critical_r_values(num_observations, z, order0, order1, order2);
    critical_r_value_of_order(num_observations, z, 3, order3);
}
