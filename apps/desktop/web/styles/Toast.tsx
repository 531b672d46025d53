import { Icon } from './Icon';
import './Toast.css';

export type ToastTone = 'success' | 'info';

export interface ToastProps {
  message: string;
  tone: ToastTone;
}

export function Toast({ message, tone }: ToastProps) {
  return (
    <div className="toast" data-tone={tone} role="status">
      <span className="toastIcon">
        <Icon name={tone === 'success' ? 'check' : 'save'} size={14} />
      </span>
      <span className="toastMessage">{message}</span>
    </div>
  );
}
