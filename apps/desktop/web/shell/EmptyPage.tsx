import { Icon } from '../styles/Icon';
import './EmptyPage.css';

export interface EmptyPageProps {
  opening: boolean;
  error: string | null;
  onOpen(): void;
}

export function EmptyPage({ opening, error, onOpen }: EmptyPageProps) {
  const label = opening ? '正在打开文档' : '打开文档';
  return (
    <div className="page">
      <button type="button" className="openButton" aria-label={label} title={label} disabled={opening} onClick={onOpen}>
        {opening ? <span className="spinner" aria-hidden="true" /> : <Icon name="folder" size={27} />}
      </button>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
