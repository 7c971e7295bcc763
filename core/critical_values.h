// Critical correlation values: the magnitude a coefficient of partial order k must exceed
// at the level of z, tanh(z / sqrt(n - 3 - k)) in the quotient form; NaN when n - 3 - k <= 0.
#pragma once

void critical_r_values(int num_observations, double z, double& order0, double& order1, double& order2);
void critical_r_values(int num_observations, double z, double& order0, double& order1, double& order2,
                       double& order3);

// The value of one order (0..3), as the members above compute it.
void critical_r_value_of_order(int num_observations, double z, int order, double& value);
