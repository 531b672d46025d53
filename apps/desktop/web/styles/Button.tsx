import type { ComponentPropsWithRef } from 'react';
import './Button.css';

export type ButtonSize = 'regular' | 'compact' | 'large';
export type ButtonVariant = 'secondary' | 'primary' | 'ghost';

export interface ButtonProps extends ComponentPropsWithRef<'button'> {
  size?: ButtonSize;
  variant?: ButtonVariant;
  iconOnly?: boolean;
}

export function Button({
  size = 'regular',
  variant = 'secondary',
  iconOnly = false,
  className,
  type = 'button',
  ...rest
}: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      className={className ? `button ${className}` : 'button'}
      data-size={size}
      data-variant={variant}
      data-icon-only={iconOnly ? 'true' : undefined}
    />
  );
}
