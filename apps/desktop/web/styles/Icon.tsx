import type { SVGProps } from 'react';
import {
  IconAlertCircle,
  IconArrowBackUp,
  IconArrowUp,
  IconCheck,
  IconChevronDown,
  IconChevronUp,
  IconCopy,
  IconDatabase,
  IconDeviceFloppy,
  IconFileText,
  IconFolder,
  IconLock,
  IconMinus,
  IconPlayerStop,
  IconPlus,
  IconSearch,
  IconSparkles,
  IconSquare,
  IconTrash,
  IconUser,
  IconX,
  type Icon as TablerIcon,
} from '@tabler/icons-react';

const icons = {
  alert: IconAlertCircle,
  check: IconCheck,
  chevronDown: IconChevronDown,
  chevronUp: IconChevronUp,
  copy: IconCopy,
  database: IconDatabase,
  document: IconFileText,
  folder: IconFolder,
  maximize: IconSquare,
  minus: IconMinus,
  plus: IconPlus,
  lock: IconLock,
  save: IconDeviceFloppy,
  search: IconSearch,
  send: IconArrowUp,
  sparkles: IconSparkles,
  stop: IconPlayerStop,
  trash: IconTrash,
  undo: IconArrowBackUp,
  user: IconUser,
  x: IconX,
} satisfies Record<string, TablerIcon>;

export type IconName = keyof typeof icons;

export const ICON_NAMES = Object.keys(icons) as IconName[];

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, 'ref' | 'name'> {
  name: IconName;
  size?: number;
}

/** One outline icon; decoration only, so screen readers and Tab skip it. */
export function Icon({ name, size = 16, ...rest }: IconProps) {
  const Drawing = icons[name];
  return <Drawing size={size} stroke={1.5} aria-hidden="true" focusable="false" {...rest} />;
}
