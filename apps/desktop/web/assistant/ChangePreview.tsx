import { Button } from '../styles/Button';
import { Icon } from '../styles/Icon';
import styles from './AssistantPanel.module.css';
import type { PanelChangeCard, PanelPendingAction } from './panelTypes';

export interface ChangePreviewProps {
  action: PanelPendingAction;
  disabled: boolean;
  onDiscard(): void;
  onApply(): void;
}

function parameterText(value: unknown): string {
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

function ChangeCard({ card }: { card: PanelChangeCard }) {
  const parameters = card.parameters ?? [];
  const contextText = card.contextText ?? [];
  const hasTarget = typeof card.target === 'string' && card.target !== '';
  return (
    <li className={styles.changeCard} data-kind={card.kind}>
      <div className={styles.changeCardHead}>
        <span className={styles.changeLabel}>{card.label}</span>
        <span className={styles.changeCount}>{card.matchCount > 1 ? `${card.matchCount} 处` : '1 处'}</span>
      </div>
      {card.structure && (
        <div className={styles.changeStructure} data-changed={card.structure.changed ? 'true' : 'false'}>
          <span>{card.structure.changed ? '段落结构变化' : '保持段落结构'}</span>
          <span>
            {card.structure.beforeBlockCount} → {card.structure.afterBlockCount}
          </span>
        </div>
      )}
      {card.hunks.map((hunk) => (
        <div key={hunk.id} className={styles.hunk}>
          {hunk.before !== '' && (
            <div className={styles.hunkRemoved} aria-label="原内容" data-hunk-side="before">
              <span className={styles.hunkMark} aria-hidden="true">
                -
              </span>
              <span className={styles.hunkText}>{hunk.before}</span>
            </div>
          )}
          {hunk.after !== '' && (
            <div className={styles.hunkAdded} aria-label="修改后内容" data-hunk-side="after">
              <span className={styles.hunkMark} aria-hidden="true">
                +
              </span>
              <span className={styles.hunkText}>{hunk.after}</span>
            </div>
          )}
        </div>
      ))}
      {contextText.length > 0 && (
        <div className={styles.changeContext}>
          {contextText.map((line, index) => (
            <div key={index}>{line}</div>
          ))}
        </div>
      )}
      {(hasTarget || parameters.length > 0) && (
        <details className={styles.changeParameters}>
          <summary>查看精确参数</summary>
          <dl>
            {hasTarget && (
              <div className={styles.parameterRow}>
                <dt>目标</dt>
                <dd>{card.target}</dd>
              </div>
            )}
            {parameters.map((parameter, index) => (
              <div key={`${parameter.path}:${index}`} className={styles.parameterRow}>
                <dt>{parameter.path}</dt>
                <dd>{parameterText(parameter.value)}</dd>
              </div>
            ))}
          </dl>
        </details>
      )}
    </li>
  );
}

export function ChangePreview({ action, disabled, onDiscard, onApply }: ChangePreviewProps) {
  return (
    <section className={styles.preview} aria-label="文档修改预览">
      <header className={styles.previewHeader}>
        <span className={styles.previewTitle}>修改预览</span>
        <span className={styles.previewCount}>{action.changeCount} 项修改</span>
        <span className={styles.previewSummary}>{action.summary}</span>
      </header>
      <ul className={styles.changeList}>
        {action.changes.map((card) => (
          <ChangeCard key={card.id} card={card} />
        ))}
      </ul>
      {action.riskReasons.length > 0 && (
        <div className={styles.previewRisk}>
          <Icon name="alert" size={13} />
          <span>{action.riskReasons.join('；')}</span>
        </div>
      )}
      <footer className={styles.previewFooter}>
        <span className={styles.previewStatus}>
          <span className={styles.statusDot} aria-hidden="true" />
          <span>尚未写入文档</span>
          {action.preconditionCount > 0 && <span>{action.preconditionCount} 项校验通过</span>}
        </span>
        <span className={styles.previewButtons}>
          <Button size="compact" variant="secondary" disabled={disabled} onClick={onDiscard}>
            <Icon name="x" size={12} />
            放弃
          </Button>
          <Button size="compact" variant="primary" disabled={disabled} onClick={onApply}>
            <Icon name="check" size={13} />
            应用修改
          </Button>
        </span>
      </footer>
    </section>
  );
}
